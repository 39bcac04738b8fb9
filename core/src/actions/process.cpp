#include "actions/process.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "actions/local.h"
#include "actions/lookup.h"
#include "grouping/conversation.h"
#include "identity/self_set.h"
#include "model/enums.h"

namespace ostrakon::actions {
namespace {

void add_to_group(std::vector<FolderGroup>& groups, const FolderId& folder_id,
                  const std::string& path, std::optional<uint32_t> uidvalidity, uint32_t uid) {
  for (auto& g : groups) {
    if (g.folder_id == folder_id && g.path == path && g.uidvalidity == uidvalidity) {
      g.uids.push_back(uid);
      return;
    }
  }
  groups.push_back(FolderGroup{folder_id, path, uidvalidity, {uid}});
}

// The refs as queued, with a UID, grouped by their folder. A ref taken
// before UIDVALIDITY was recorded in refs is checked against the folder
// row's value.
std::vector<FolderGroup> queued_groups(store::Store& store, const ActionTarget& target) {
  std::vector<FolderGroup> groups;
  std::map<FolderId, std::optional<uint32_t>> folder_validity;
  for (const auto& ref : target.refs) {
    if (!ref.uid) continue;
    std::optional<uint32_t> validity = ref.uidvalidity;
    if (!validity) {
      auto [it, added] = folder_validity.try_emplace(ref.folder_id);
      if (added) {
        if (auto f = read_folder(store, ref.folder_id)) it->second = f->uidvalidity;
      }
      validity = it->second;
    }
    add_to_group(groups, ref.folder_id, ref.path, validity, *ref.uid);
  }
  return groups;
}

// The server's UIDVALIDITY when it sent one that differs from the one the
// UIDs belong to.
std::optional<uint32_t> changed_validity(const FolderGroup& group,
                                         const imap::SelectResult& selected) {
  if (selected.uidvalidity == 0 || !group.uidvalidity) return std::nullopt;
  if (selected.uidvalidity == *group.uidvalidity) return std::nullopt;
  return selected.uidvalidity;
}

CoreError validity_refusal(const FolderGroup& group, uint32_t now_validity) {
  return CoreError::invalid_argument(
      fmt::format("replay: {} changed UIDVALIDITY ({} → {}); not applied", debug_quote(group.path),
                  *group.uidvalidity, now_validity));
}

ApplyResult failed(CoreError error) { return {ApplyResult::Kind::Failed, std::move(error)}; }

// Selects each group's source folder and runs `act` on the UIDs of those
// whose mailbox is still the one the UIDs were taken in. `act` answers the
// row writes its server answer calls for: those of a group are committed
// before the next group's commands, so that every command meets the store as
// the previous ones left it, and the last group's are left to the action's
// own commit.
template <typename Act>
ApplyResult replay_queued(imap::ImapTransport& transport, store::Store& store,
                          const std::vector<FolderGroup>& groups, Act&& act) {
  std::optional<CoreError> refusal;
  bool acted = false;
  RowWrites unwritten;
  try {
    for (const auto& g : groups) {
      if (unwritten) {
        store.transaction([&](store::Conn&) { unwritten(); });
        unwritten = nullptr;
      }
      auto selected = transport.select(g.path, imap::SelectMode::plain());
      if (auto changed = changed_validity(g, selected)) {
        spdlog::warn("queue: {} changed UIDVALIDITY ({} → {}); its UIDs are not acted on",
                     debug_quote(g.path), *g.uidvalidity, *changed);
        if (!refusal) refusal = validity_refusal(g, *changed);
        continue;
      }
      unwritten = act(g);
      acted = true;
    }
  } catch (const CoreError& e) {
    return failed(e);
  }
  if (!acted && refusal) return {ApplyResult::Kind::Refused, std::move(refusal)};
  ApplyResult done;
  done.row_writes = std::move(unwritten);
  return done;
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

bool in_group(const MsgRef& ref, const FolderGroup& group) {
  return ref.uid && ref.folder_id == group.folder_id && ref.path == group.path &&
         std::find(group.uids.begin(), group.uids.end(), *ref.uid) != group.uids.end();
}

bool among(const std::vector<uint32_t>& uids, uint32_t uid) {
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// Originals a move by COPY left in their folder, flagged \Deleted, wait in
// one pending expunge of the account that removes exactly them at a later
// pass. One row for all: two would each find the other's originals among
// the folder's messages marked for deletion and wait for ever.
void expunge_originals_later(store::Store& store, const AccountId& account_id,
                             const std::vector<MsgRef>& originals, int64_t created_at) {
  if (originals.empty()) return;
  for (const auto& a : store.pending_actions()) {
    if (a.account_id != account_id || a.action_type != ActionType::Expunge ||
        !names_copied_originals(a.payload_json)) {
      continue;
    }
    ActionTarget target = ActionTarget::from_json(a.target_json);
    for (const auto& ref : originals) {
      if (std::find(target.refs.begin(), target.refs.end(), ref) == target.refs.end()) {
        target.refs.push_back(ref);
      }
    }
    store.set_action_target(a.id, target.to_json());
    return;
  }
  Action a;
  a.id = ActionId::generate();
  a.account_id = account_id;
  a.action_type = ActionType::Expunge;
  a.target_json = ActionTarget{originals}.to_json();
  a.payload_json = std::string(kCopiedOriginalsPayload);
  a.status = ActionStatus::Pending;
  a.created_at = created_at;
  a.applied_locally_at = created_at;
  store.enqueue_action(a);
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

// The originals a move by COPY left behind, each folder's removed once no
// other message there is marked for deletion; until then the action waits
// with those still to remove as its target.
ApplyResult expunge_copied_originals(imap::ImapTransport& transport, store::Store& store,
                                     const ActionTarget& target) {
  const auto groups = queued_groups(store, target);
  if (groups.empty()) return {};
  std::vector<FolderGroup> waiting;
  ApplyResult result = replay_queued(transport, store, groups, [&](const FolderGroup& g) {
    if (!transport.expunge_exactly(g.uids)) waiting.push_back(g);
    return RowWrites{};
  });
  if (result.kind != ApplyResult::Kind::Done || waiting.empty()) return result;
  ActionTarget rest;
  for (const auto& ref : target.refs) {
    if (std::any_of(waiting.begin(), waiting.end(),
                    [&](const FolderGroup& g) { return in_group(ref, g); })) {
      rest.refs.push_back(ref);
    }
  }
  return ApplyResult{ApplyResult::Kind::Deferred, std::nullopt, std::move(rest)};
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

bool is_flag_type(ActionType t) {
  return t == ActionType::MarkSeen || t == ActionType::MarkUnseen || t == ActionType::Flag ||
         t == ActionType::Unflag;
}

}  // namespace

ResolvedGroups resolve_current_by_folder(store::Store& store, const ActionTarget& target) {
  ResolvedGroups out;
  for (const auto& ref : target.refs) {
    auto message = read_message(store, ref.message_id);
    if (!message) continue;  // gone: nothing left to flag
    // Its upload carries its flags: nothing to do on the server.
    if (has_no_server_copy(store, *message)) continue;
    if (!message->uid) {
      out.waiting = true;
      out.unresolved.refs.push_back(ref);
      continue;
    }
    auto folder = read_folder(store, message->folder_id);
    // A row still where the ref took it, with the same UID, is as old as the
    // ref: its UID belongs to the UIDVALIDITY the ref recorded, even when the
    // folder row has been told of a newer one since.
    std::optional<uint32_t> validity = folder ? folder->uidvalidity : std::nullopt;
    if (ref.uidvalidity && message->folder_id == ref.folder_id && message->uid == ref.uid) {
      validity = ref.uidvalidity;
    }
    add_to_group(out.groups, message->folder_id, folder ? folder->path : std::string(), validity,
                 *message->uid);
  }
  return out;
}

bool flag_op(imap::ImapTransport& transport, const std::vector<FolderGroup>& groups,
             imap::StoreMode op, Flag flag) {
  bool all = true;
  for (const auto& g : groups) {
    auto selected = transport.select(g.path, imap::SelectMode::plain());
    if (auto changed = changed_validity(g, selected)) {
      spdlog::warn("queue: {} changed UIDVALIDITY ({} → {}); flags wait for the folder's rebuild",
                   debug_quote(g.path), *g.uidvalidity, *changed);
      all = false;
      continue;
    }
    transport.store_flags(g.uids, {flag}, op);
  }
  return all;
}

ApplyResult apply_one(imap::ImapTransport& transport, store::Store& store, const Action& action,
                      const ActionTarget& target) {
  const ApplyResult deferred{ApplyResult::Kind::Deferred, std::nullopt};
  const ActionType type = action.action_type;
  if (is_flag_type(type)) {
    auto resolved = resolve_current_by_folder(store, target);
    if (resolved.groups.empty()) return resolved.waiting ? deferred : ApplyResult{};
    const Flag flag =
        type == ActionType::MarkSeen || type == ActionType::MarkUnseen ? Flag::Seen : Flag::Flagged;
    const auto op = type == ActionType::MarkSeen || type == ActionType::Flag
                        ? imap::StoreMode::Add
                        : imap::StoreMode::Remove;
    try {
      if (!flag_op(transport, resolved.groups, op, flag)) return deferred;
      // Done for the messages stored; the rest wait for their UIDs. Passing
      // them again later would undo any newer change of the stored ones.
      if (resolved.waiting) {
        return ApplyResult{ApplyResult::Kind::Deferred, std::nullopt, resolved.unresolved};
      }
      return ApplyResult{};
    } catch (const CoreError& e) {
      return failed(e);
    }
  }
  switch (type) {
    case ActionType::Move:
    case ActionType::Delete: {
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
        return
            [&store, located, g, dest = payload.dest_folder_id, moved = std::move(outcome.moved)] {
              record_moved_uids(store, located, g, dest, moved);
            };
      });
    }
    case ActionType::Expunge: {
      if (names_copied_originals(action.payload_json)) {
        return expunge_copied_originals(transport, store, target);
      }
      auto groups = queued_groups(store, target);
      std::optional<ExpungePayload> range;
      try {
        range = ExpungePayload::from_json(action.payload_json);
      } catch (const CoreError& e) {
        return failed(e);
      }
      const auto in_range = [&](const FolderGroup& g) {
        return range && g.folder_id == range->folder_id && g.path == range->path &&
               g.uidvalidity == range->uidvalidity;
      };
      if (range && std::none_of(groups.begin(), groups.end(), in_range)) {
        groups.push_back(FolderGroup{range->folder_id, range->path, range->uidvalidity, {}});
      }
      if (groups.empty()) return target.refs.empty() ? ApplyResult{} : deferred;
      // The plain SELECT before the transport's own is what tells whether
      // the UIDs still name the mail that was deleted here.
      return replay_queued(transport, store, groups, [&](const FolderGroup& g) -> RowWrites {
        if (!in_range(g)) {
          transport.expunge(g.path, g.uids);
          return nullptr;
        }
        std::vector<uint32_t> uids = g.uids;
        for (uint32_t uid : transport.search_all_uids()) {
          if (uid < range->uidnext) uids.push_back(uid);
        }
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        transport.expunge(g.path, uids);
        return nullptr;
      });
    }
    case ActionType::Copy:
      return {};
    default:
      // Sends and uploads never reach here; nothing to do for them.
      return deferred;
  }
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

std::pair<uint32_t, uint32_t> process_queue(imap::ImapTransport& transport, store::Store& store,
                                            const event::EventBus& events,
                                            const AccountId& account_id, int64_t now) {
  uint32_t applied = 0, failed_count = 0;
  // Messages with a flag change left for a later pass: a newer change of
  // their flags waits behind it, or the older one would land last.
  std::set<std::string> flags_behind;
  const auto touches = [](const ActionTarget& target, const std::set<std::string>& messages) {
    return std::any_of(target.refs.begin(), target.refs.end(),
                       [&](const MsgRef& ref) { return messages.contains(ref.message_id.text()); });
  };
  const auto hold_flags_of = [&](const ActionTarget& target) {
    for (const auto& ref : target.refs) flags_behind.insert(ref.message_id.text());
  };
  // Flag changes this run left pending without a failure: those that waited
  // for a UID, and those that waited behind them.
  std::set<std::string> waited_for_uid, waited_behind;
  // Messages a move of this run has carried to their new folder.
  std::set<std::string> moved;

  // Claims and replays one row; false when an undo withdrew it first.
  const auto replay = [&](const Action& action, const ActionTarget& target) {
    if (!store.claim_pending_action(action.id)) return false;
    const bool flag_change = is_flag_type(action.action_type);
    ApplyResult result = [&] {
      // A claimed row is finished, not left in flight by the stop.
      imap::StopHold hold(transport);
      return apply_one(transport, store, action, target);
    }();
    switch (result.kind) {
      case ApplyResult::Kind::Deferred:
        store.transaction([&](store::Conn&) {
          store.set_action_status(action.id, ActionStatus::Pending, std::nullopt);
          if (result.rest) store.set_action_target(action.id, result.rest->to_json());
        });
        if (flag_change) {
          hold_flags_of(result.rest ? *result.rest : target);
          waited_for_uid.insert(action.id.text());
        }
        break;
      case ApplyResult::Kind::Done:
        if (result.row_writes) {
          store.transaction([&](store::Conn&) {
            result.row_writes();
            store.set_action_status(action.id, ActionStatus::Done, std::nullopt);
          });
        } else {
          store.set_action_status(action.id, ActionStatus::Done, std::nullopt);
        }
        if (action.action_type == ActionType::Move || action.action_type == ActionType::Delete) {
          for (const auto& ref : target.refs) moved.insert(ref.message_id.text());
        }
        events.emit(event::ActionApplied{action.id, true});
        ++applied;
        break;
      case ApplyResult::Kind::Refused: {
        const std::string message = result.error->display();
        spdlog::warn("queue: action {} not applied: {}", action.id.text(), message);
        store.set_action_status(action.id, ActionStatus::Failed, message);
        events.emit(event::ActionApplied{action.id, false});
        ++failed_count;
        break;
      }
      case ApplyResult::Kind::Failed: {
        const std::string message = result.error->display();
        const int32_t n = store.transaction([&](store::Conn&) {
          const int32_t attempts = store.bump_action_attempt(action.id);
          if (attempts < kMaxAttempts) {
            store.set_action_status(action.id, ActionStatus::Pending, message);
            if (flag_change) hold_flags_of(target);
            return attempts;
          }
          store.set_action_status(action.id, ActionStatus::Failed, message);
          if (action.action_type == ActionType::Move || action.action_type == ActionType::Delete) {
            // As the row now stands: refs a move by COPY has carried are
            // no longer in it.
            restore_unmoved(store, store.get_action(action.id).value_or(action));
          }
          return attempts;
        });
        if (n >= kMaxAttempts) {
          events.emit(event::ActionApplied{action.id, false});
          events.emit(
              event::Error{fmt::format("Действие не выполнено после {} попыток: {}", n, message)});
          ++failed_count;
        }
        break;
      }
    }
    return true;
  };

  for (const auto& action : store.pending_actions()) {
    if (action.account_id != account_id) continue;
    if (action.action_type == ActionType::AppendDraft || action.action_type == ActionType::Send) {
      continue;
    }
    // Whatever started this pass, the toast may still take the move back.
    if (held_for_undo(action, now)) continue;
    // A stopped loop claims nothing more; the rows stay pending.
    if (transport.stop_requested()) break;
    const ActionTarget target = ActionTarget::from_json(action.target_json);
    if (is_flag_type(action.action_type) && touches(target, flags_behind)) {
      // Its other messages now have a change left behind too.
      hold_flags_of(target);
      waited_behind.insert(action.id.text());
      continue;
    }
    replay(action, target);
  }

  // A message read and then moved before the move was replayed had no UID
  // when its flag change came up; the move has just given it one. Stored
  // now, before the folder walk reads the destination, the change is not
  // overwritten there by the flags the server still has.
  if (!moved.empty() && !waited_for_uid.empty() && !transport.stop_requested()) {
    flags_behind.clear();
    for (const auto& action : store.pending_actions()) {
      if (action.account_id != account_id || !is_flag_type(action.action_type)) continue;
      if (transport.stop_requested()) break;
      const ActionTarget target = ActionTarget::from_json(action.target_json);
      const std::string& id = action.id.text();
      // Whatever failed or came in during this run keeps its newer changes
      // behind it until the next pass, and so does a change still waiting
      // for a message no move of this run has carried.
      const bool retry =
          !touches(target, flags_behind) &&
          (waited_behind.contains(id) || (waited_for_uid.contains(id) && touches(target, moved)));
      if (!retry) {
        hold_flags_of(target);
        continue;
      }
      replay(action, target);
    }
  }

  if (applied > 0 || failed_count > 0) {
    spdlog::info("queue: применено к серверу {}, не удалось {}", applied, failed_count);
  }
  return {applied, failed_count};
}

}  // namespace ostrakon::actions
