// Removing a message the outbox placed locally (an optimistic Sent copy, a
// sent draft) with what hangs on it.
#pragma once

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

// Best effort: a file that is already gone or cannot be removed stays
// orphaned in the cache, which the cache clean-up sweeps.
void remove_files(const std::vector<std::string>& files);

}  // namespace ostrakon::outbox
