/*
 * Deletes a folder's local rows in one transaction and queues the matching server removal, which
 * the replay carries out later. The same Expunge type also serves the originals that a move by
 * COPY left behind; the payload tells the two apart, and the replay branches on it first. An
 * emptied folder's removal combines the refs in the target with a UID range in the payload,
 * covering older mail that has no local row. Leftover originals gather in one pending row per
 * account, shrunk to what remains after a partial pass.
 */
#include "actions/ops/expunge.h"

#include <algorithm>
#include <unordered_set>

#include "actions/local.h"
#include "actions/lookup.h"
#include "actions/ops/replay_steps.h"
#include "grouping/conversation.h"
#include "store/actions_ops.h"

namespace ostrakon::actions {
namespace {

// The originals a move by COPY left behind, each folder's removed once no
// other message there is marked for deletion; until then the action waits
// with those still to remove as its target.
ApplyResult expunge_copied_originals(imap::ImapTransport& transport, store::Store& store,
                                     const ActionTarget& target) {
  const auto groups = queued_groups(store, target);
  // An empty result has kind Done, so a target that yields no group finishes the action.
  if (groups.empty()) return {};
  std::vector<FolderGroup> waiting;
  ApplyResult result = replay_queued(transport, store, groups, [&](const FolderGroup& g) {
    if (!transport.expunge_exactly(g.uids)) waiting.push_back(g);
    return RowWrites{};
  });
  // A failure in one folder outranks the waiting ones: the result carries no reduced target, even
  // if other folders were cleared in this pass.
  if (result.kind != ApplyResult::Kind::Done || waiting.empty()) return result;
  ActionTarget rest;
  // With originals in folders A and B and only B holding other marked mail, A's refs drop out and
  // B's become the new target.
  for (const auto& ref : target.refs) {
    if (std::any_of(waiting.begin(), waiting.end(),
                    [&](const FolderGroup& g) { return in_group(ref, g); })) {
      rest.refs.push_back(ref);
    }
  }
  return ApplyResult{ApplyResult::Kind::Deferred, std::nullopt, std::move(rest)};
}

ApplyResult replay_expunge(imap::ImapTransport& transport, store::Store& store,
                           const Action& action, const ActionTarget& target) {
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
  // A UIDNEXT bounds UIDs only under its own UIDVALIDITY, so a group of the same folder with
  // another value is expunged by its listed UIDs alone.
  const auto in_range = [&](const FolderGroup& g) {
    return range && g.folder_id == range->folder_id && g.path == range->path &&
           g.uidvalidity == range->uidvalidity;
  };
  // A folder whose rows gave no group may still hold older mail; a group without UIDs gets it
  // selected and searched.
  if (range && std::none_of(groups.begin(), groups.end(), in_range)) {
    groups.push_back(FolderGroup{range->folder_id, range->path, range->uidvalidity, {}});
  }
  // No refs and no range means done; refs that formed no group wait, without counting an attempt.
  if (groups.empty()) {
    return target.refs.empty() ? ApplyResult{}
                               : ApplyResult{ApplyResult::Kind::Deferred, std::nullopt};
  }
  // The plain SELECT before the transport's own is what tells whether
  // the UIDs still name the mail that was deleted here.
  return replay_queued(transport, store, groups, [&](const FolderGroup& g) -> RowWrites {
    if (!in_range(g)) {
      transport.expunge(g.path, g.uids);
      return nullptr;
    }
    // With UIDNEXT 120, listed UIDs 90 and 119 and a search answering 7, 90, 119 and 121, the list
    // becomes 7, 90, 119. Message 121 arrived after the last sync and stays.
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

}  // namespace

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
    // This must come before the refs are built: a message moved here by a still pending move lies
    // in its source folder on the server, and that move is now withdrawn for it.
    auto located = supersede_pending_moves(store, account_id, ids);

    ActionTarget target;
    for (const auto& m : listed) {
      // The recorded location wins over the row's own; a row with neither that nor a UID adds no
      // ref.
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
    // The aggregates are recomputed after this, so that they no longer count the deleted rows.
    store::delete_messages(conn, ids);
    // A folder of thousands of messages touches thousands of conversations.
    grouping::recompute_conversations_aggregates(conn, conversations, self);
    // The local window holds only recent mail; the user empties the folder
    // as the last sync showed it, older mail included.
    std::string payload = "{}";
    if (folder && folder->uidvalidity && folder->uidnext) {
      payload = ExpungePayload{folder_id, path, *folder->uidvalidity, *folder->uidnext}.to_json();
    }
    // UIDs start at 1, so a UIDNEXT of 1 leaves nothing below it to remove.
    const bool older_on_server = folder && folder->uidvalidity && folder->uidnext.value_or(0) > 1;
    // The local deletion still commits here; just no action is queued and no event goes out.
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

void expunge_originals_later(store::Store& store, const AccountId& account_id,
                             const std::vector<MsgRef>& originals, int64_t created_at) {
  if (originals.empty()) return;
  for (const auto& a : store.pending_actions_of(account_id, {ActionType::Expunge})) {
    if (!names_copied_originals(a.payload_json)) continue;
    ActionTarget target = ActionTarget::from_json(a.target_json);
    for (const auto& ref : originals) {
      // Whole refs are compared, so the same message under another UID or folder is added as a
      // separate original.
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

namespace expunge_ops {

// The defaults apply: due at once, and an undo recomputes conversations without bringing deleted
// rows back.
Op op() { return Op{.replay = replay_expunge}; }

}  // namespace expunge_ops

}  // namespace ostrakon::actions
