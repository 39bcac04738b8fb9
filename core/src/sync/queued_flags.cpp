/*
 * Turns pending flag actions into per-row lists of (flag, set) pairs and applies them to flag
 * lists. A QueuedFlags is a snapshot: an action queued after of_account returns is not in it.
 * keep_queued_flags takes one snapshot, runs over on the stored flags of the rows in one folder
 * and writes back those that differ.
 */
#include "sync/queued_flags.h"

#include <algorithm>
#include <optional>

#include "actions/lookup.h"
#include "model/action.h"
#include "sync/filing.h"
#include "sync/reconcile.h"

namespace ostrakon::sync {
namespace {

// The flag an action type sets or clears; none for the other types.
std::optional<std::pair<Flag, bool>> flag_change_of(ActionType type) {
  switch (type) {
    case ActionType::MarkSeen:
      return std::pair{Flag::Seen, true};
    case ActionType::MarkUnseen:
      return std::pair{Flag::Seen, false};
    case ActionType::Flag:
      return std::pair{Flag::Flagged, true};
    case ActionType::Unflag:
      return std::pair{Flag::Flagged, false};
    default:
      return std::nullopt;
  }
}

}  // namespace

QueuedFlags QueuedFlags::of_account(store::Store& store, const AccountId& account_id) {
  QueuedFlags out;
  for (const auto& action : store.pending_actions()) {
    if (action.account_id != account_id) continue;
    const auto change = flag_change_of(action.action_type);
    if (!change) continue;
    // One action can name several rows. Its change is appended to each row's list, so each list
    // keeps the order in which pending_actions returned the actions.
    for (const auto& ref : ActionTarget::from_json(action.target_json).refs)
      out.changes_[ref.message_id.text()].push_back(*change);
  }
  return out;
}

std::vector<MessageId> QueuedFlags::rows() const {
  std::vector<MessageId> out;
  out.reserve(changes_.size());
  for (const auto& [id, changes] : changes_) out.emplace_back(id);
  return out;
}

std::vector<Flag> QueuedFlags::over(const MessageId& id, std::vector<Flag> flags) const {
  const auto found = changes_.find(id.text());
  if (found == changes_.end()) return flags;
  // A later change wins over an earlier one: [Seen] with (Seen, false) and then (Flagged, true)
  // becomes [Flagged]. Setting a flag already present adds no second copy.
  for (const auto& [flag, set] : found->second) {
    const bool has = std::find(flags.begin(), flags.end(), flag) != flags.end();
    if (set && !has) flags.push_back(flag);
    if (!set) std::erase(flags, flag);
  }
  return flags;
}

size_t keep_queued_flags(const SyncContext& engine, const AccountId& account_id,
                         const FolderId& folder_id) {
  const auto queued = QueuedFlags::of_account(*engine.store, account_id);
  size_t changed = 0;
  Touched touched;
  for (const auto& id : queued.rows()) {
    // A row the sync removed has nothing left to keep.
    const auto row = actions::read_message(*engine.store, id);
    if (!row || row->folder_id != folder_id) continue;
    auto flags = queued.over(id, row->flags);
    // Order must not count here, since over appends: [Seen, Flagged] with Seen cleared and set
    // again comes back as [Flagged, Seen], which needs no write.
    if (as_sorted(flags) == as_sorted(row->flags)) continue;
    engine.store->set_message_flags(id, flags);
    touched.add(row->conversation_id);
    ++changed;
  }
  recompute_touched(engine, touched);
  return changed;
}

}  // namespace ostrakon::sync
