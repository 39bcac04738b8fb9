#include "actions/local.h"

#include <unordered_set>

#include "actions/lookup.h"
#include "grouping/conversation.h"

namespace ostrakon::actions {

std::string_view special_use_display(SpecialUse use) {
  switch (use) {
    case SpecialUse::Inbox:
      return "Inbox";
    case SpecialUse::Sent:
      return "Sent";
    case SpecialUse::Drafts:
      return "Drafts";
    case SpecialUse::Trash:
      return "Trash";
    case SpecialUse::Junk:
      return "Junk";
    case SpecialUse::Archive:
      return "Archive";
    case SpecialUse::None:
      return "None";
  }
  return "None";
}

ActionTarget capture_refs(store::Store& store, const std::vector<MessageId>& ids) {
  ActionTarget target;
  target.refs.reserve(ids.size());
  for (const auto& id : ids) {
    auto message = read_message(store, id);
    if (!message) continue;
    auto folder = read_folder(store, message->folder_id);
    MsgRef ref{id, message->folder_id, folder ? folder->path : std::string(), message->uid};
    if (message->uid && folder) ref.uidvalidity = folder->uidvalidity;
    target.refs.push_back(std::move(ref));
  }
  return target;
}

ActionId enqueue(store::Store& store, const AccountId& account_id, ActionType type,
                 const ActionTarget& target, const std::string& payload_json, int64_t now) {
  Action a;
  a.id = ActionId::generate();
  a.account_id = account_id;
  a.action_type = type;
  a.target_json = target.to_json();
  a.payload_json = payload_json;
  a.status = ActionStatus::Pending;
  a.created_at = now;
  a.applied_locally_at = now;
  store.enqueue_action(a);
  return a.id;
}

std::vector<ConversationId> touched_conversations(store::Store& store,
                                                  const std::vector<MessageId>& ids) {
  std::vector<ConversationId> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    auto message = read_message(store, id);
    if (!message || !message->conversation_id) continue;
    if (seen.insert(message->conversation_id->text()).second)
      out.push_back(*message->conversation_id);
  }
  return out;
}

void recompute_on(store::Conn& conn, const std::vector<ConversationId>& conversations,
                  const identity::SelfSet& self) {
  for (const auto& c : conversations) grouping::recompute_conversation_aggregates(conn, c, self);
}

bool undo_action(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                 const ActionId& id) {
  bool undone = store.transaction([&](store::Conn& conn) {
    auto action = store.get_action(id);
    if (!action || action->status != ActionStatus::Pending) return false;
    // Withdrawn first: only a row that was still pending at the delete may
    // be reverted, so an undo can never revert what the replay has taken.
    if (!store.cancel_pending_action(id)) return false;
    const ActionTarget target = ActionTarget::from_json(action->target_json);
    op_of(action->action_type).undo(Undo{conn, store, self, *action, target});
    return true;
  });
  if (undone) events.emit(event::ActionApplied{id, false});
  return undone;
}

void set_pin(store::Store& store, const ConversationId& id, bool pinned) {
  store.set_conversation_pin(id, pinned);
}

void set_mute(store::Store& store, const ConversationId& id, bool muted) {
  // The flag and the setting that carries it to the other devices change
  // together or not at all.
  store.transaction([&](store::Conn&) {
    store.set_conversation_mute(id, muted);
    auto s = store.get_settings();
    s.muted_addresses = store.muted_identity_addresses();
    store.update_settings(s);
  });
}

}  // namespace ostrakon::actions
