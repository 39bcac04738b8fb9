// Removing a message the outbox placed locally (an optimistic Sent copy, a
// sent draft) with what hangs on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "identity/self_set.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::outbox {

// Deletes the row (body, attachment rows and full-text row go with it) and
// recomputes the conversation it was in. A row that cannot be read is passed
// over. Answers the cached attachment files to delete once the caller's
// transaction has committed.
std::vector<std::string> remove_local_message(store::Store& store, const MessageId& id,
                                              const identity::SelfSet& self);

// Each stored name is resolved inside the attachments folder, as the cache
// resolves it: the rows keep bare file names, which relative to the working
// folder would name some other file. Best effort: a file that is already
// gone or cannot be removed stays.
void remove_files(const std::filesystem::path& attachments_dir,
                  const std::vector<std::string>& files);

}  // namespace ostrakon::outbox
