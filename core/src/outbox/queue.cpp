/*
 * Turns outbox requests into rows of the store's action queue and takes them out again. Send and
 * draft inserts funnel into one row builder, while retry, cancel and discard first read the row
 * and check its type and status before changing it. In cancel and discard that read sits outside
 * the transaction, so the guarded store call inside it has to confirm that the status still holds.
 * Their file deletions and events follow once the transaction has returned.
 */
#include "outbox/queue.h"

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "grouping/conversation.h"
#include "outbox/removal.h"

namespace ostrakon::outbox {
namespace {

// The payload is stored as JSON, and enqueue_draft, cancel_send and discard_send parse the same
// text back, so to_json and from_json must stay in step.
ActionId insert_row(store::Store& store, const AccountId& account_id, ActionType type,
                    const SendPayload& payload, int64_t now) {
  Action a;
  a.id = ActionId::generate();
  a.account_id = account_id;
  a.action_type = type;
  a.target_json = "{}";
  a.payload_json = payload.to_json();
  a.status = ActionStatus::Pending;
  a.created_at = now;
  a.applied_locally_at = now;
  store.enqueue_action(a);
  return a.id;
}

}  // namespace

// Both limits are tested before the arithmetic they protect, because signed overflow is undefined.
// With now = 5000, a delay of 10 gives 15000, and a delay of -3 counts as 0 and gives 5000.
int64_t send_after_for(int64_t now, int64_t delay_secs) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t delay = delay_secs > 0 ? delay_secs : 0;
  if (delay > kMax / 1000) return kMax;
  const int64_t ms = delay * 1000;
  if (now > kMax - ms) return kMax;
  return now + ms;
}

ActionId insert_send(store::Store& store, const AccountId& account_id, const SendPayload& payload,
                     int64_t now) {
  return insert_row(store, account_id, ActionType::Send, payload, now);
}

ActionId enqueue_send(store::Store& store, const event::EventBus& events,
                      const AccountId& account_id, const SendPayload& payload, int64_t now) {
  auto id = insert_row(store, account_id, ActionType::Send, payload, now);
  events.emit(event::ActionApplied{id, true});
  return id;
}

ActionId enqueue_draft(store::Store& store, const AccountId& account_id, SendPayload payload,
                       int64_t now) {
  // Cancelling the older uploads and inserting the new one share a transaction, so a failed insert
  // cannot leave the draft with no pending upload.
  return store.transaction([&](store::Conn&) {
    if (payload.draft_message_id) {
      std::optional<MsgRef> oldest_stale;
      for (const auto& a : store.pending_actions()) {  // oldest first
        if (a.account_id != account_id || a.action_type != ActionType::AppendDraft) continue;
        std::optional<SendPayload> older;
        try {
          older = SendPayload::from_json(a.payload_json);
        } catch (const CoreError&) {
          continue;  // names no draft
        }
        if (older->draft_message_id != payload.draft_message_id) continue;
        // False means the row stopped being pending in the meantime; its stale_draft is then not
        // taken over.
        if (!store.cancel_pending_action(a.id)) continue;
        // The rows come oldest first, so the first stale_draft found is kept and later ones are
        // passed over. One already set in the new payload wins over it.
        if (!oldest_stale && older->stale_draft) oldest_stale = older->stale_draft;
      }
      if (!payload.stale_draft) payload.stale_draft = oldest_stale;
    }
    return insert_row(store, account_id, ActionType::AppendDraft, payload, now);
  });
}

std::optional<AccountId> retry_send(store::Store& store, const event::EventBus& events,
                                    const ActionId& id) {
  auto row = store.get_action(id);
  if (!row || row->action_type != ActionType::Send || row->status != ActionStatus::Failed) {
    return std::nullopt;
  }
  store.reset_action_for_retry(id);
  events.emit(event::ActionApplied{id, true});
  return row->account_id;
}

bool cancel_send(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                 const std::filesystem::path& attachments_dir, const ActionId& id, int64_t now) {
  auto row = store.get_action(id);
  if (!row || row->action_type != ActionType::Send || row->status != ActionStatus::Pending) {
    return false;
  }
  // Parsed before the transaction, so an unreadable payload throws with nothing changed.
  const auto payload = SendPayload::from_json(row->payload_json);
  // The deadline itself is too late: with send_after = 15000, a call at 14999 may withdraw the
  // send and one at 15000 may not.
  if (!(now < payload.send_after)) return false;
  std::vector<std::string> files;
  const bool withdrawn = store.transaction([&](store::Conn&) {
    if (!store.cancel_pending_action(id)) return false;
    if (payload.optimistic_message_id) {
      files = remove_local_message(store, *payload.optimistic_message_id, self);
    }
    return true;
  });
  if (!withdrawn) return false;
  // A deleted file cannot be rolled back, so files go only after the rows are committed.
  remove_files(attachments_dir, files);
  events.emit(event::ActionApplied{id, false});
  return true;
}

// Follows the order of cancel_send but has no deadline, since a failed row is guarded by its
// status alone.
bool discard_send(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                  const std::filesystem::path& attachments_dir, const ActionId& id) {
  auto row = store.get_action(id);
  if (!row || row->action_type != ActionType::Send || row->status != ActionStatus::Failed) {
    return false;
  }
  const auto payload = SendPayload::from_json(row->payload_json);
  std::vector<std::string> files;
  const bool dropped = store.transaction([&](store::Conn&) {
    if (!store.delete_failed_action(id)) return false;
    if (payload.optimistic_message_id) {
      files = remove_local_message(store, *payload.optimistic_message_id, self);
    }
    return true;
  });
  if (!dropped) return false;
  remove_files(attachments_dir, files);
  events.emit(event::ActionApplied{id, false});
  return true;
}

}  // namespace ostrakon::outbox
