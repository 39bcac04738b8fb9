#include <unordered_map>

#include "actions/local.h"
#include "actions/process.h"
#include "core/core.h"
#include "drafts/uploads.h"
#include "identity/normalize.h"
#include "runtime/blocking.h"

namespace ostrakon::core {

std::vector<std::pair<AccountId, std::vector<MessageId>>> Core::group_by_account(
    const std::vector<MessageId>& ids) const {
  if (ids.empty()) throw CoreError::invalid_argument("empty message set");
  auto store = store_;
  return runtime::blocking([&] {
    std::vector<std::pair<AccountId, std::vector<MessageId>>> groups;
    std::unordered_map<AccountId, size_t> index;
    for (const auto& id : ids) {
      auto account_id = store->get_message(id).account_id;
      auto [it, added] = index.try_emplace(account_id, groups.size());
      if (added) groups.emplace_back(std::move(account_id), std::vector<MessageId>{});
      groups[it->second].second.push_back(id);
    }
    return groups;
  });
}

namespace {

// The person's own mail: sent from one of their addresses (the first From
// decides, as it decides whom a message is with), or filed in Sent or
// Drafts.
bool is_outgoing(store::Store& store, const Message& m, const identity::SelfSet& self,
                 std::unordered_map<std::string, SpecialUse>& uses) {
  if (!m.from.empty() && self.contains(identity::normalize_address(m.from.front().address, false)))
    return true;
  auto it = uses.find(m.folder_id.text());
  if (it == uses.end()) {
    SpecialUse use = SpecialUse::None;
    try {
      use = store.get_folder(m.folder_id).special_use;
    } catch (const CoreError&) {
      // A row whose folder is gone is judged by its sender alone.
    }
    it = uses.emplace(m.folder_id.text(), use).first;
  }
  return it->second == SpecialUse::Sent || it->second == SpecialUse::Drafts;
}

// Unread marks what others wrote and is still to be read: the person's own
// mail made unread would stand in the badges (and on the server) with
// nothing in it to read, so it is left as it is.
void drop_outgoing(store::Store& store, const identity::SelfSet& self,
                   std::vector<std::pair<AccountId, std::vector<MessageId>>>& groups) {
  std::unordered_map<std::string, SpecialUse> uses;
  for (auto& [account_id, group] : groups) {
    std::erase_if(group, [&](const MessageId& id) {
      return is_outgoing(store, store.get_message(id), self, uses);
    });
  }
  std::erase_if(groups, [](const auto& g) { return g.second.empty(); });
}

}  // namespace

std::vector<std::string> Core::flag_command(const std::vector<MessageId>& ids, Flag flag,
                                            bool on) const {
  auto groups = group_by_account(ids);
  const auto self = normalized_self_set();
  if (flag == Flag::Seen && !on) {
    auto store = store_;
    runtime::blocking([&] { drop_outgoing(*store, self, groups); });
  }
  std::vector<std::string> out;
  for (const auto& [account_id, group] : groups) {
    auto store = store_;
    const auto id = runtime::blocking([&, &account_id = account_id, &group = group] {
      return actions::apply_flag(*store, events_, self, account_id, group, flag, on, clock_());
    });
    out.push_back(id.text());
  }
  return out;
}

std::vector<std::string> Core::move_each_account(const std::vector<MessageId>& ids,
                                                 const AccountMoves& moves) const {
  const auto groups = group_by_account(ids);
  const auto self = normalized_self_set();
  std::vector<std::string> out;
  for (const auto& [account_id, group] : groups) {
    auto store = store_;
    int64_t moved_at = 0;
    const auto queued = runtime::blocking([&, &account_id = account_id, &group = group] {
      moved_at = clock_();
      return moves(*store, self, account_id, group, moved_at);
    });
    // The replay leaves a move to the undo until its window is over; the
    // loop is woken then, not now, since a pass before it could not move it.
    if (queued.empty()) {
      wake_account(account_id);
    } else {
      wake_account_at(account_id, actions::undo_hold_ends(moved_at));
    }
    for (const auto& id : queued) out.push_back(id.text());
  }
  return out;
}

std::vector<std::string> Core::move_command(const std::vector<MessageId>& ids,
                                            SpecialUse target) const {
  return move_each_account(
      ids,
      [&](store::Store& store, const identity::SelfSet& self, const AccountId& account_id,
          const std::vector<MessageId>& group, int64_t now) -> std::vector<ActionId> {
        auto remaining = group;
        if (target == SpecialUse::Trash) {
          remaining =
              drafts::hard_delete_pending_drafts(store, events_, self, account_id, group, now);
        }
        if (remaining.empty()) return {};
        return {actions::apply_move_to_special(store, events_, self, account_id, remaining, target,
                                               now)};
      });
}

std::vector<std::string> Core::way_back_command(const std::vector<MessageId>& ids) const {
  return move_each_account(
      ids, [&](store::Store& store, const identity::SelfSet& self, const AccountId& account_id,
               const std::vector<MessageId>& group, int64_t now) {
        return actions::apply_way_back(store, events_, self, account_id, group, now);
      });
}

bool Core::undo_action(const ActionId& id) const {
  const auto self = normalized_self_set();
  auto store = store_;
  return runtime::blocking([&] { return actions::undo_action(*store, events_, self, id); });
}

void Core::pin(const ConversationId& id, bool pinned) const {
  auto store = store_;
  runtime::blocking([&] { actions::set_pin(*store, id, pinned); });
}

void Core::mute(const ConversationId& id, bool muted) const {
  auto store = store_;
  runtime::blocking([&] { actions::set_mute(*store, id, muted); });
}

void Core::empty_folder(const AccountId& account_id, const FolderId& folder_id) const {
  const auto self = normalized_self_set();
  auto store = store_;
  runtime::blocking([&] {
    // Another account's folder is not this account's to empty: answered as
    // unknown, before anything changes.
    if (store->get_folder(folder_id).account_id != account_id) {
      throw CoreError::not_found("folder " + folder_id.text());
    }
    actions::apply_empty_folder(*store, events_, self, account_id, folder_id, clock_());
  });
  wake_account(account_id);
}

}  // namespace ostrakon::core
