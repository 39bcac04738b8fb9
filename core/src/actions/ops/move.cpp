#include "actions/ops/move.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <unordered_set>

#include "actions/local.h"
#include "actions/lookup.h"
#include "actions/ops/expunge.h"
#include "actions/ops/replay_steps.h"
#include "error/core_error.h"
#include "grouping/conversation.h"
#include "store/actions_ops.h"

namespace ostrakon::actions {
namespace {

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

// The user's own addresses, for the aggregates of conversations that a
// failed move puts back.
identity::SelfSet own_addresses(store::Store& store) {
  std::vector<std::string> all;
  for (const auto& account : store.list_accounts()) {
    auto one = identity::SelfSet::from_addresses(account.email, account.self_aliases);
    all.insert(all.end(), one.addresses().begin(), one.addresses().end());
  }
  return identity::SelfSet(std::move(all));
}

// A move that will never happen must not leave its rows in Archive or Trash
// while the server keeps the messages where they were: no sync would ever
// correct that. Rows still waiting in the destination go back to their refs.
void restore_unmoved(store::Store& store, const Action& action) {
  std::optional<MovePayload> payload;
  try {
    payload = MovePayload::from_json(action.payload_json);
  } catch (const CoreError&) {
    return;  // without a destination nothing is known to have been moved
  }
  // A clean-up moved no local row: the draft its ref names is the user's.
  if (payload->superseded_copy) return;
  const auto target = ActionTarget::from_json(action.target_json);
  std::vector<MessageId> restored;
  for (const auto& ref : target.refs) {
    auto message = read_message(store, ref.message_id);
    if (!message || message->folder_id != payload->dest_folder_id || message->uid) continue;
    store.move_message_local(ref.message_id, ref.folder_id);
    store.set_message_uid(ref.message_id, ref.uid);
    restored.push_back(ref.message_id);
  }
  if (restored.empty()) return;
  const auto self = own_addresses(store);
  for (const auto& c : touched_conversations(store, restored)) {
    grouping::recompute_conversation_aggregates(store, c, self);
  }
}

// A move made after an earlier move of the same message was replayed, but
// before a sync gave the row its new UID, knows only the folder the message
// went to. The message is found there by its Message-ID; a ref that names
// no single message there keeps no UID.
ActionTarget locate_by_message_id(imap::ImapTransport& transport, store::Store& store,
                                  ActionTarget target) {
  for (auto& ref : target.refs) {
    if (ref.uid || ref.path.empty()) continue;
    const auto message = read_message(store, ref.message_id);
    if (!message || !message->message_id_header) continue;
    const auto selected = transport.select(ref.path, imap::SelectMode::plain());
    const auto found = transport.search_message_id(*message->message_id_header);
    if (found.size() != 1) continue;
    ref.uid = found.front();
    if (selected.uidvalidity != 0) ref.uidvalidity = selected.uidvalidity;
  }
  return target;
}

// The UIDs the destination gave the moved messages go on their rows at once,
// so that a move made before the next sync knows where each message is.
// Only rows still waiting in the destination without a UID (or with the one
// the move took away) take one.
void record_moved_uids(store::Store& store, const ActionTarget& target, const FolderGroup& group,
                       const FolderId& dest, const std::vector<imap::MovedUid>& moved) {
  for (const auto& ref : target.refs) {
    if (!ref.uid || ref.folder_id != group.folder_id || ref.path != group.path) continue;
    const auto to = std::find_if(moved.begin(), moved.end(),
                                 [&](const imap::MovedUid& m) { return m.from == *ref.uid; });
    if (to == moved.end()) continue;
    const auto row = read_message(store, ref.message_id);
    if (!row || row->folder_id != dest) continue;
    // Moved into the folder it was taken from, the row may hold the UID the
    // move just took away: a sync meanwhile matched it to that copy.
    const bool old_copy = dest == group.folder_id && row->uid == ref.uid;
    if (row->uid && !old_copy) continue;
    store.set_message_uid(ref.message_id, to->to);
  }
}

// The refs of a move by COPY that did not finish in `group`: the copies
// made leave the move's target, so that no retry copies them again, and
// their originals still in the folder go to the expunge that waits for them.
RowWrites unfinished_copy_writes(store::Store& store, const Action& action,
                                 const ActionTarget& located, ActionTarget& remaining,
                                 const FolderGroup& group, const FolderId& dest,
                                 imap::MoveOutcome outcome) {
  std::vector<MsgRef> originals;
  ActionTarget rest;
  for (const auto& ref : remaining.refs) {
    if (!in_group(ref, group) || among(outcome.not_moved, *ref.uid)) {
      rest.refs.push_back(ref);
      continue;
    }
    if (among(outcome.left_in_source, *ref.uid)) {
      MsgRef original = ref;
      original.uidvalidity = group.uidvalidity;
      originals.push_back(std::move(original));
    }
  }
  remaining = rest;
  spdlog::warn("queue: move {}: {} of {} copied; {} originals wait in {} for a later expunge",
               action.id.text(), group.uids.size() - outcome.not_moved.size(), group.uids.size(),
               originals.size(), debug_quote(group.path));
  return [&store, id = action.id, account_id = action.account_id, created_at = action.created_at,
          located, group, dest, moved = std::move(outcome.moved), originals = std::move(originals),
          rest = std::move(rest)] {
    record_moved_uids(store, located, group, dest, moved);
    expunge_originals_later(store, account_id, originals, created_at);
    store.set_claimed_action_target(id, rest.to_json());
  };
}

CoreError not_located(const ActionTarget& target) {
  for (const auto& ref : target.refs) {
    if (!ref.uid) {
      return CoreError::invalid_argument(fmt::format("replay: message {} not found in {}",
                                                     ref.message_id.text(), debug_quote(ref.path)));
    }
  }
  return CoreError::invalid_argument("replay: nothing to move");
}

ApplyResult replay_move(imap::ImapTransport& transport, store::Store& store, const Action& action,
                        const ActionTarget& target) {
  if (target.refs.empty()) return {};
  MovePayload payload;
  ActionTarget located;
  try {
    payload = MovePayload::from_json(action.payload_json);
    located = locate_by_message_id(transport, store, target);
  } catch (const CoreError& e) {
    return failed(e);
  }
  auto groups = queued_groups(store, located);
  // Nothing will ever give these refs a UID: each pass counts, so the
  // move fails visibly instead of waiting for ever.
  if (groups.empty()) return failed(not_located(located));
  ActionTarget remaining = located;
  return replay_queued(transport, store, groups, [&](const FolderGroup& g) -> RowWrites {
    // A superseded copy of a draft is removed where it lies, for good:
    // moved to Trash, a restore would bring the old version back as mail.
    // (The payload still names Trash, where older versions sent it.)
    if (payload.superseded_copy) {
      transport.expunge(g.path, g.uids);
      return nullptr;
    }
    auto outcome = transport.move_messages(g.uids, payload.dest_path);
    if (!outcome.left_in_source.empty() || !outcome.not_moved.empty()) {
      const auto failure = outcome.failure;
      auto writes = unfinished_copy_writes(store, action, located, remaining, g,
                                           payload.dest_folder_id, std::move(outcome));
      if (!failure) return writes;
      // The copies made stand whatever the rest of the move does.
      store.transaction([&](store::Conn&) { writes(); });
      throw *failure;
    }
    if (outcome.moved.empty()) return nullptr;
    return [&store, located, g, dest = payload.dest_folder_id, moved = std::move(outcome.moved)] {
      record_moved_uids(store, located, g, dest, moved);
    };
  });
}

// Back where the refs took them, and out of the list's put-away state when
// the move had put them away.
void undo_move(const Undo& undo) {
  store::restore_message_locations(undo.conn, undo.target.refs);
  const auto conversations = recompute_undone(undo);
  if (moved_to_put_away(undo.store, undo.action)) store::forget_put_away(undo.conn, conversations);
}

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
    recompute_on(conn, conversations, self);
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

std::vector<ActionId> apply_way_back(store::Store& store, const event::EventBus& events,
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

int64_t undo_hold_ends(int64_t created_at) {
  constexpr int64_t kHold = kUndoWindowMs + kUndoGraceMs;
  return created_at > INT64_MAX - kHold ? INT64_MAX : created_at + kHold;
}

bool held_for_undo(const Action& action, int64_t now) {
  if (action.action_type != ActionType::Move && action.action_type != ActionType::Delete) {
    return false;
  }
  // No toast offers the undo of a superseded copy's clean-up.
  if (now >= undo_hold_ends(action.created_at) || clears_superseded_copy(action)) return false;
  return true;
}

namespace move_ops {

Op op() {
  return Op{.carries_messages = true,
            .replay = replay_move,
            .held = held_for_undo,
            .undo = undo_move,
            .gave_up = restore_unmoved};
}

}  // namespace move_ops

}  // namespace ostrakon::actions
