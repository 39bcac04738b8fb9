// What the queue holds for a draft: its uploads to the server's Drafts
// folder (append_draft rows, found by the draft they name), the rules that
// follow from them for its flags, and the clean-up of a server copy a newer
// version has superseded.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::drafts {

// The draft's uploads still waiting for the outbox, oldest first, with
// their payloads; an upload whose payload does not read names no draft.
std::vector<std::pair<Action, SendPayload>> pending_uploads(store::Store& store,
                                                            const AccountId& account_id,
                                                            const MessageId& draft_id);

// True for a draft saved here that the server has no copy of yet: no UID,
// in its account's Drafts folder, and no upload of it done or under way
// (or a newer one still queued). Its flags go up with its upload, so a
// change of them has nothing to wait for on the server. False when the store
// cannot tell.
bool has_no_server_copy(store::Store& store, const Message& message);

// The flags an upload's copy goes up with: \Draft, and whatever the person
// set on the local draft meanwhile (read, flagged), read once the upload is
// claimed: a change made before that has no server copy to go to.
std::vector<Flag> upload_flags(store::Store& store, const SendPayload& payload);

// Queues the clean-up of a superseded server copy of a draft: a move row
// marked as such, so that the user's own moves of the draft leave it alone,
// which the replay carries out by removing the copy for good where it lies.
// Nothing without a Trash folder (the row's stored form names it).
void enqueue_superseded_copy_cleanup(store::Store& store, const AccountId& account_id,
                                     const MsgRef& stale, int64_t now);

// Removes local drafts whose upload is still pending, with that upload; a
// server copy the upload was to replace is queued for its clean-up. The ids
// not removed, in order.
std::vector<MessageId> hard_delete_pending_drafts(store::Store& store,
                                                  const event::EventBus& events,
                                                  const identity::SelfSet& self,
                                                  const AccountId& account_id,
                                                  const std::vector<MessageId>& ids, int64_t now);

}  // namespace ostrakon::drafts
