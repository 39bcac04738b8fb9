#include "actions/local.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "actions/lookup.h"
#include "error/core_error.h"
#include "grouping/conversation.h"
#include "store/actions_ops.h"

namespace ostrakon::actions {
namespace {

// On the action's own open transaction: a savepoint per conversation would
// add nothing, since any failure rolls the whole action back.
void recompute(store::Conn& conn, const std::vector<ConversationId>& conversations,
               const identity::SelfSet& self) {
  for (const auto& c : conversations) grouping::recompute_conversation_aggregates(conn, c, self);
}

void emit_all(const event::EventBus& events, std::vector<event::CoreEvent>& pending) {
  for (auto& e : pending) events.emit(std::move(e));
}

// Archiving and marking spam put a conversation away; the list keeps it
// out until mail newer than that comes or is written.
bool puts_away(SpecialUse use) { return use == SpecialUse::Archive || use == SpecialUse::Junk; }

// Whether a move action took its messages to a folder that puts them away.
bool moved_to_put_away(store::Store& store, const Action& action) {
  try {
    const auto payload = MovePayload::from_json(action.payload_json);
    return puts_away(store.get_folder(payload.dest_folder_id).special_use);
  } catch (const CoreError&) {
    return false;  // an unreadable payload or a folder gone: nothing was noted for it
  }
}

ActionType flag_action_type(Flag flag, bool on) {
  if (flag == Flag::Seen) return on ? ActionType::MarkSeen : ActionType::MarkUnseen;
  return on ? ActionType::Flag : ActionType::Unflag;
}

// Appends when absent, or removes every occurrence; the order of the other
// entries never changes.
void change_flag(std::vector<Flag>& flags, Flag flag, bool on) {
  if (on) {
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
  } else {
    std::erase(flags, flag);
  }
}

// Writes the changed flag list of each readable occurrence.
void write_flag(store::Store& store, const MessageId& id, Flag flag, bool on) {
  auto message = read_message(store, id);
  if (!message) return;
  change_flag(message->flags, flag, on);
  store.set_message_flags(id, message->flags);
}

}  // namespace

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

ActionId apply_flag(store::Store& store, const event::EventBus& events,
                    const identity::SelfSet& self, const AccountId& account_id,
                    const std::vector<MessageId>& ids, Flag flag, bool on, int64_t now) {
  ActionId id = store.transaction([&](store::Conn& conn) {
    // The refs are taken first: they name where the messages were before
    // the change.
    ActionTarget target = capture_refs(store, ids);
    // Waiting for a UID such a draft only gets with its upload would hold
    // the change, and every later one of the message, for ever.
    const bool named_any = !target.refs.empty();
    std::erase_if(target.refs, [&](const MsgRef& ref) {
      if (ref.uid) return false;
      const auto message = read_message(store, ref.message_id);
      return message && has_no_server_copy(store, *message);
    });
    for (const auto& m : ids) write_flag(store, m, flag, on);
    recompute(conn, touched_conversations(store, ids), self);
    auto queued = enqueue(store, account_id, flag_action_type(flag, on), target, "{}", now);
    if (named_any && target.refs.empty()) {
      store.set_action_status(queued, ActionStatus::Done, std::nullopt);
    }
    return queued;
  });
  events.emit(event::ActionApplied{id, true});
  return id;
}

bool clears_superseded_copy(const Action& action) {
  if (action.action_type != ActionType::Move) return false;
  try {
    return MovePayload::from_json(action.payload_json).superseded_copy;
  } catch (const CoreError&) {
    return false;
  }
}

std::map<MessageId, MsgRef> supersede_pending_moves(store::Store& store,
                                                    const AccountId& account_id,
                                                    const std::vector<MessageId>& ids) {
  const std::unordered_set<std::string> wanted = [&] {
    std::unordered_set<std::string> s;
    for (const auto& id : ids) s.insert(id.text());
    return s;
  }();
  return store.transaction([&](store::Conn&) {
    std::map<MessageId, MsgRef> located;
    for (const auto& action : store.pending_actions()) {
      if (action.account_id != account_id || action.action_type != ActionType::Move) continue;
      // The draft's old copy is removed whatever the user does with the
      // draft; taking its UID for the user's move would leave the current
      // copy where it is.
      if (clears_superseded_copy(action)) continue;
      ActionTarget target = ActionTarget::from_json(action.target_json);
      ActionTarget rest;
      bool matched = false;
      for (auto& ref : target.refs) {
        if (!wanted.contains(ref.message_id.text())) {
          rest.refs.push_back(std::move(ref));
          continue;
        }
        matched = true;
        // The oldest pending move recorded the location before any of the
        // later ones: it is where the server still has the message.
        located.try_emplace(ref.message_id, ref);
      }
      if (!matched) continue;
      if (rest.refs.empty()) {
        store.cancel_pending_action(action.id);
      } else {
        store.set_action_target(action.id, rest.to_json());
      }
    }
    return located;
  });
}

namespace {

// Moves the rows into the folder `destination` finds (inside the move's
// transaction) and queues one move from where the server still holds them.
// `moved` runs in the same transaction, with the conversations moved from.
template <typename Destination>
ActionId move_to(
    store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
    const AccountId& account_id, const std::vector<MessageId>& ids, Destination&& destination,
    int64_t now,
    const std::function<void(store::Conn&, const std::vector<ConversationId>&)>& moved = nullptr) {
  ActionId id = store.transaction([&](store::Conn& conn) {
    const Folder dest = destination();
    auto located = supersede_pending_moves(store, account_id, ids);
    ActionTarget target = capture_refs(store, ids);
    for (auto& ref : target.refs) {
      auto it = located.find(ref.message_id);
      if (it == located.end()) continue;
      ref.folder_id = it->second.folder_id;
      ref.path = it->second.path;
      ref.uid = it->second.uid;
      ref.uidvalidity = it->second.uidvalidity;
    }
    store::move_messages_local(conn, ids, dest.id);
    const auto conversations = touched_conversations(store, ids);
    recompute(conn, conversations, self);
    if (moved) moved(conn, conversations);
    std::string payload;
    try {
      payload = MovePayload{dest.id, dest.path}.to_json();
    } catch (const std::exception& e) {
      throw CoreError::serialization(e.what());
    }
    return enqueue(store, account_id, ActionType::Move, target, payload, now);
  });
  events.emit(event::ActionApplied{id, true});
  return id;
}

}  // namespace

ActionId apply_move_to_special(store::Store& store, const event::EventBus& events,
                               const identity::SelfSet& self, const AccountId& account_id,
                               const std::vector<MessageId>& ids, SpecialUse target_use,
                               int64_t now) {
  return move_to(
      store, events, self, account_id, ids,
      [&] {
        auto dest = store.folder_by_special_use(account_id, target_use);
        if (!dest) {
          throw CoreError::invalid_argument("no folder with special-use " +
                                            std::string(special_use_display(target_use)));
        }
        return std::move(*dest);
      },
      now,
      [&](store::Conn& conn, const std::vector<ConversationId>& conversations) {
        if (puts_away(target_use)) store::note_put_away(conn, account_id, conversations, now);
      });
}

std::vector<ActionId> apply_move_back(store::Store& store, const event::EventBus& events,
                                      const identity::SelfSet& self, const AccountId& account_id,
                                      const std::vector<MessageId>& ids, int64_t now) {
  const auto way_back = store.way_back_folders(ids);
  std::optional<FolderId> inbox;
  if (std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return !way_back.contains(id); })) {
    auto folder = store.folder_by_special_use(account_id, SpecialUse::Inbox);
    if (!folder) {
      throw CoreError::invalid_argument("no folder with special-use " +
                                        std::string(special_use_display(SpecialUse::Inbox)));
    }
    inbox = folder->id;
  }
  // One move per folder, in the order of each folder's first message.
  std::vector<std::pair<FolderId, std::vector<MessageId>>> groups;
  for (const auto& id : ids) {
    const auto it = way_back.find(id);
    const FolderId& folder = it != way_back.end() ? it->second : *inbox;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == folder; });
    if (group == groups.end()) {
      groups.emplace_back(folder, std::vector<MessageId>{});
      group = std::prev(groups.end());
    }
    group->second.push_back(id);
  }
  std::vector<ActionId> out;
  for (const auto& [folder, group] : groups) {
    out.push_back(move_to(
        store, events, self, account_id, group,
        [&store, &folder = folder] { return store.get_folder(folder); }, now));
  }
  return out;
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
      auto message = read_message(store, id);
      if (!message || message->uid) {
        keep.push_back(id);
        continue;
      }
      std::optional<Action> upload;
      std::optional<SendPayload> payload;
      for (auto& a : store.pending_actions()) {
        if (a.account_id != account_id || a.action_type != ActionType::AppendDraft) continue;
        try {
          auto p = SendPayload::from_json(a.payload_json);
          if (p.draft_message_id != id) continue;
          upload = std::move(a);
          payload = std::move(p);
          break;
        } catch (const CoreError&) {
          continue;  // an unreadable payload names no draft
        }
      }
      // The draft goes only with its upload: an upload already taken by the
      // outbox puts it on the server, so it is moved like any other message.
      if (!upload || !store.cancel_pending_action(upload->id)) {
        keep.push_back(id);
        continue;
      }
      store.delete_message(id);
      if (message->conversation_id && std::find(removed_from.begin(), removed_from.end(),
                                                *message->conversation_id) == removed_from.end()) {
        removed_from.push_back(*message->conversation_id);
      }
      emitted.push_back(event::ActionApplied{upload->id, false});
      // The cancelled upload was to replace an older server copy of the
      // draft; without it that copy would stay in Drafts and come back with
      // the next sync.
      if (payload->stale_draft) {
        if (auto trash = store.folder_by_special_use(account_id, SpecialUse::Trash)) {
          enqueue(store, account_id, ActionType::Move, ActionTarget{{*payload->stale_draft}},
                  MovePayload{trash->id, trash->path, true}.to_json(), now);
        }
      }
    }
    recompute(conn, removed_from, self);
    return keep;
  });
  emit_all(events, emitted);
  return kept;
}

std::optional<ActionId> apply_empty_folder(store::Store& store, const event::EventBus& events,
                                           const identity::SelfSet& self,
                                           const AccountId& account_id, const FolderId& folder_id,
                                           int64_t now) {
  auto empty = [&](store::Conn& conn) -> std::optional<ActionId> {
    auto folder = read_folder(store, folder_id);
    const std::string path = folder ? folder->path : std::string();
    const auto listed = store.list_folder_messages(account_id, folder_id);
    std::vector<MessageId> ids;
    ids.reserve(listed.size());
    for (const auto& m : listed) ids.push_back(m.id);
    auto located = supersede_pending_moves(store, account_id, ids);

    ActionTarget target;
    for (const auto& m : listed) {
      if (auto it = located.find(m.id); it != located.end()) {
        target.refs.push_back(it->second);
      } else if (m.uid) {
        MsgRef ref{m.id, folder_id, path, m.uid};
        if (folder) ref.uidvalidity = folder->uidvalidity;
        target.refs.push_back(std::move(ref));
      }
    }
    std::vector<ConversationId> conversations;
    std::unordered_set<std::string> seen;
    for (const auto& m : listed) {
      if (m.conversation_id && seen.insert(m.conversation_id->text()).second) {
        conversations.push_back(*m.conversation_id);
      }
    }
    store::delete_messages(conn, ids);
    // A folder of thousands of messages touches thousands of conversations.
    grouping::recompute_conversations_aggregates(conn, conversations, self);
    // The local window holds only recent mail; the user empties the folder
    // as the last sync showed it, older mail included.
    std::string payload = "{}";
    if (folder && folder->uidvalidity && folder->uidnext) {
      payload = ExpungePayload{folder_id, path, *folder->uidvalidity, *folder->uidnext}.to_json();
    }
    const bool older_on_server = folder && folder->uidvalidity && folder->uidnext.value_or(0) > 1;
    if (target.refs.empty() && !older_on_server) return std::nullopt;
    return enqueue(store, account_id, ActionType::Expunge, target, payload, now);
  };
  // Held past the commit, which writes what the deletion changed.
  auto id = store.with_conn([&](store::Conn& held) {
    const store::LargeWriteCache cache(held);
    return store.transaction(empty);
  });
  if (id) events.emit(event::ActionApplied{*id, true});
  return id;
}

bool undo_action(store::Store& store, const event::EventBus& events, const identity::SelfSet& self,
                 const ActionId& id) {
  bool undone = store.transaction([&](store::Conn& conn) {
    auto action = store.get_action(id);
    if (!action || action->status != ActionStatus::Pending) return false;
    // Withdrawn first: only a row that was still pending at the delete may
    // be reverted, so an undo can never revert what the replay has taken.
    if (!store.cancel_pending_action(id)) return false;
    ActionTarget target = ActionTarget::from_json(action->target_json);
    std::vector<MessageId> ids;
    for (const auto& ref : target.refs) {
      ids.push_back(ref.message_id);
      switch (action->action_type) {
        case ActionType::MarkSeen:
          write_flag(store, ref.message_id, Flag::Seen, false);
          break;
        case ActionType::MarkUnseen:
          write_flag(store, ref.message_id, Flag::Seen, true);
          break;
        case ActionType::Flag:
          write_flag(store, ref.message_id, Flag::Flagged, false);
          break;
        case ActionType::Unflag:
          write_flag(store, ref.message_id, Flag::Flagged, true);
          break;
        case ActionType::Move:
          break;  // all rows at once, below
        case ActionType::Copy:
        case ActionType::Delete:
        case ActionType::AppendDraft:
        case ActionType::Send:
        case ActionType::Expunge:
          break;  // rows an expunge removed stay removed
      }
    }
    if (action->action_type == ActionType::Move)
      store::restore_message_locations(conn, target.refs);
    const auto conversations = touched_conversations(store, ids);
    recompute(conn, conversations, self);
    if (action->action_type == ActionType::Move && moved_to_put_away(store, *action)) {
      store::forget_put_away(conn, conversations);
    }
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
