#include "actions/ops/flag.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "actions/local.h"
#include "actions/lookup.h"
#include "actions/ops/replay_steps.h"
#include "drafts/uploads.h"

namespace ostrakon::actions {
namespace {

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

// The flag a type changes, and whether it sets it.
Flag flag_of(ActionType type) {
  return type == ActionType::MarkSeen || type == ActionType::MarkUnseen ? Flag::Seen
                                                                        : Flag::Flagged;
}
bool sets(ActionType type) { return type == ActionType::MarkSeen || type == ActionType::Flag; }

ApplyResult replay_flag(imap::ImapTransport& transport, store::Store& store, const Action& action,
                        const ActionTarget& target) {
  const ApplyResult deferred{ApplyResult::Kind::Deferred, std::nullopt};
  auto resolved = resolve_current_by_folder(store, target);
  if (resolved.groups.empty()) return resolved.waiting ? deferred : ApplyResult{};
  const auto op = sets(action.action_type) ? imap::StoreMode::Add : imap::StoreMode::Remove;
  try {
    if (!flag_op(transport, resolved.groups, op, flag_of(action.action_type))) return deferred;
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

// The flag goes back to what it was before the change.
void undo_flag(const Undo& undo) {
  const ActionType type = undo.action.action_type;
  for (const auto& ref : undo.target.refs) {
    write_flag(undo.store, ref.message_id, flag_of(type), !sets(type));
  }
  recompute_undone(undo);
}

}  // namespace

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
      return message && drafts::has_no_server_copy(store, *message);
    });
    for (const auto& m : ids) write_flag(store, m, flag, on);
    recompute_on(conn, touched_conversations(store, ids), self);
    auto queued = enqueue(store, account_id, flag_action_type(flag, on), target, "{}", now);
    if (named_any && target.refs.empty()) {
      store.set_action_status(queued, ActionStatus::Done, std::nullopt);
    }
    return queued;
  });
  events.emit(event::ActionApplied{id, true});
  return id;
}

ResolvedGroups resolve_current_by_folder(store::Store& store, const ActionTarget& target) {
  ResolvedGroups out;
  for (const auto& ref : target.refs) {
    auto message = read_message(store, ref.message_id);
    if (!message) continue;  // gone: nothing left to flag
    // Its upload carries its flags: nothing to do on the server.
    if (drafts::has_no_server_copy(store, *message)) continue;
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

namespace flag_ops {

Op op() { return Op{.keeps_message_order = true, .replay = replay_flag, .undo = undo_flag}; }

}  // namespace flag_ops

}  // namespace ostrakon::actions
