// The steps the replay of moves and expunges shares: the refs grouped by
// the folder that holds them, and each group's folder selected and checked
// against the UIDVALIDITY its UIDs belong to before anything acts on them.
#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/op.h"
#include "text/quote.h"

namespace ostrakon::actions {

void add_to_group(std::vector<FolderGroup>& groups, const FolderId& folder_id,
                  const std::string& path, std::optional<uint32_t> uidvalidity, uint32_t uid);

// The refs as queued, with a UID, grouped by their folder. A ref taken
// before UIDVALIDITY was recorded in refs is checked against the folder
// row's value.
std::vector<FolderGroup> queued_groups(store::Store& store, const ActionTarget& target);

// The server's UIDVALIDITY when it sent one that differs from the one the
// UIDs belong to.
std::optional<uint32_t> changed_validity(const FolderGroup& group,
                                         const imap::SelectResult& selected);

CoreError validity_refusal(const FolderGroup& group, uint32_t now_validity);

inline ApplyResult failed(CoreError error) { return {ApplyResult::Kind::Failed, std::move(error)}; }

// Whether the ref is one of the group's UIDs.
bool in_group(const MsgRef& ref, const FolderGroup& group);
bool among(const std::vector<uint32_t>& uids, uint32_t uid);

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

}  // namespace ostrakon::actions
