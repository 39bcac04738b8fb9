// The outbox rows of the action queue: sends waiting out their undo delay and
// draft uploads. These operations add, withdraw, drop and put back rows; the
// drain that carries them out is process.h. Synchronous store work: callers
// run them on the blocking pool. Each runs as one store transaction and emits
// its events after the commit; the guarded statements (cancel only while
// pending, discard only while failed, claim only while pending) decide every
// race with a running drain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "event/event.h"
#include "identity/self_set.h"
#include "model/action.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::outbox {

// Inserts a pending `send` row and emits actionApplied {id, ok}.
ActionId enqueue_send(store::Store& store, const event::EventBus& events,
                      const AccountId& account_id, const SendPayload& payload, int64_t now);

// The row of enqueue_send without the event, for a caller that inserts it
// inside its own transaction and emits after the commit.
ActionId insert_send(store::Store& store, const AccountId& account_id, const SendPayload& payload,
                     int64_t now);

// Inserts a pending `append_draft` row; emits nothing. Older uploads of the
// same draft (same account and draft_message_id) still pending are taken
// over: deleted, and the oldest server copy they were to replace becomes the
// new row's stale_draft when it has none, so only the newest version is
// uploaded and every older server copy is still cleaned up. An upload
// already claimed by a drain stays.
ActionId enqueue_draft(store::Store& store, const AccountId& account_id, SendPayload payload,
                       int64_t now);

// Puts a failed send back (pending, attempts 0, no error) and emits
// actionApplied {id, ok}; the row's account, or none when nothing applied.
std::optional<AccountId> retry_send(store::Store& store, const event::EventBus& events,
                                    const ActionId& id);

// Withdraws a pending send while now < send_after, with its optimistic Sent
// copy; emits actionApplied {id, not ok}. False when it does not apply.
// Throws CoreError::Serialization for an unreadable payload.
bool cancel_send(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                 const std::filesystem::path& attachments_dir, const ActionId& id, int64_t now);

// Drops a failed send with its optimistic Sent copy; emits actionApplied
// {id, not ok}. False when it does not apply.
bool discard_send(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                  const std::filesystem::path& attachments_dir, const ActionId& id);

// now + max(delay, 0) s in ms, held at the i64 maximum instead of wrapping.
int64_t send_after_for(int64_t now, int64_t delay_secs);

}  // namespace ostrakon::outbox
