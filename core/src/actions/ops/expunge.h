// Expunges: emptying a folder (its rows deleted at once, the server's copies
// and the older mail of its last sync queued for removal), and the removal
// of the originals a move by COPY left behind on a server without MOVE.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "actions/op.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::actions {

// Deletes the folder's local rows and queues one expunge of what the server
// holds: the rows' server copies and every message below the folder's stored
// UIDNEXT; none when the server holds nothing of it.
std::optional<ActionId> apply_empty_folder(store::Store& store, const event::EventBus& events,
                                           const identity::SelfSet& self,
                                           const AccountId& account_id, const FolderId& folder_id,
                                           int64_t now);

// Originals a move by COPY left in their folder, flagged \Deleted, wait in
// one pending expunge of the account that removes exactly them at a later
// pass. One row for all: two would each find the other's originals among
// the folder's messages marked for deletion and wait for ever.
void expunge_originals_later(store::Store& store, const AccountId& account_id,
                             const std::vector<MsgRef>& originals, int64_t created_at);

namespace expunge_ops {
Op op();
}  // namespace expunge_ops

}  // namespace ostrakon::actions
