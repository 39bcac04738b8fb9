#include "drafts/uploads.h"

#include <algorithm>

#include "error/core_error.h"
#include "grouping/conversation.h"

namespace ostrakon::drafts {

std::vector<std::pair<Action, SendPayload>> pending_uploads(store::Store& store,
                                                            const AccountId& account_id,
                                                            const MessageId& draft_id) {
  std::vector<std::pair<Action, SendPayload>> out;
  for (auto& upload : store.draft_uploads(account_id, draft_id)) {
    if (upload.status != ActionStatus::Pending) continue;
    try {
      auto payload = SendPayload::from_json(upload.payload_json);
      out.emplace_back(std::move(upload), std::move(payload));
    } catch (const CoreError&) {
      // an unreadable payload names no draft
    }
  }
  return out;
}

bool has_no_server_copy(store::Store& store, const Message& message) {
  if (message.uid) return false;
  bool queued = false, underway = false, uploaded = false;
  try {
    const auto drafts = store.folder_by_special_use(message.account_id, SpecialUse::Drafts);
    if (!drafts || drafts->id != message.folder_id) return false;
    for (const auto status : store.draft_upload_statuses(message.account_id, message.id)) {
      queued |= status == ActionStatus::Pending;
      underway |= status == ActionStatus::InFlight;
      uploaded |= status == ActionStatus::Done;
    }
  } catch (const CoreError&) {
    return false;  // unknown: the change waits, as for any row without a UID
  }
  // An upload under way may have read the flags already; a done one left a
  // copy that the next sync of Drafts hands the row.
  if (underway) return false;
  return queued || !uploaded;
}

std::vector<Flag> upload_flags(store::Store& store, const SendPayload& payload) {
  std::vector<Flag> flags{Flag::Draft};
  if (!payload.draft_message_id) return flags;
  try {
    for (const Flag f : store.get_message(*payload.draft_message_id).flags) {
      if ((f == Flag::Seen || f == Flag::Flagged) &&
          std::find(flags.begin(), flags.end(), f) == flags.end()) {
        flags.push_back(f);
      }
    }
  } catch (const CoreError&) {
    // The draft row is gone: the copy goes up as a plain draft.
  }
  return flags;
}

void enqueue_superseded_copy_cleanup(store::Store& store, const AccountId& account_id,
                                     const MsgRef& stale, int64_t now) {
  auto trash = store.folder_by_special_use(account_id, SpecialUse::Trash);
  if (!trash) return;
  Action a;
  a.id = ActionId::generate();
  a.account_id = account_id;
  a.action_type = ActionType::Move;
  a.target_json = ActionTarget{{stale}}.to_json();
  a.payload_json = MovePayload{trash->id, trash->path, true}.to_json();
  a.status = ActionStatus::Pending;
  a.created_at = now;
  a.applied_locally_at = now;
  store.enqueue_action(a);
}

std::vector<MessageId> hard_delete_pending_drafts(store::Store& store,
                                                  const event::EventBus& events,
                                                  const identity::SelfSet& self,
                                                  const AccountId& account_id,
                                                  const std::vector<MessageId>& ids, int64_t now) {
  std::vector<event::CoreEvent> emitted;
  auto kept = store.transaction([&](store::Conn& conn) {
    std::vector<MessageId> keep;
    std::vector<ConversationId> removed_from;
    for (const auto& id : ids) {
      std::optional<Message> message;
      try {
        message = store.get_message(id);
      } catch (const CoreError&) {
        // gone meanwhile: nothing here to delete
      }
      if (!message || message->uid) {
        keep.push_back(id);
        continue;
      }
      auto uploads = pending_uploads(store, account_id, id);
      // The draft goes only with its upload: an upload already taken by the
      // outbox puts it on the server, so it is moved like any other message.
      if (uploads.empty() || !store.cancel_pending_action(uploads.front().first.id)) {
        keep.push_back(id);
        continue;
      }
      const auto& [upload, payload] = uploads.front();
      store.delete_message(id);
      if (message->conversation_id && std::find(removed_from.begin(), removed_from.end(),
                                                *message->conversation_id) == removed_from.end()) {
        removed_from.push_back(*message->conversation_id);
      }
      emitted.push_back(event::ActionApplied{upload.id, false});
      // The cancelled upload was to replace an older server copy of the
      // draft; without it that copy would stay in Drafts and come back with
      // the next sync.
      if (payload.stale_draft) {
        enqueue_superseded_copy_cleanup(store, account_id, *payload.stale_draft, now);
      }
    }
    // On the removal's own transaction: a savepoint per conversation would
    // add nothing, since any failure rolls the whole removal back.
    for (const auto& c : removed_from) grouping::recompute_conversation_aggregates(conn, c, self);
    return keep;
  });
  for (auto& e : emitted) events.emit(std::move(e));
  return kept;
}

}  // namespace ostrakon::drafts
