/*
 * Batches queued message refs by the mailbox their UIDs were taken in, then compares that mailbox
 * with what a SELECT reports. queued_groups builds the batches through add_to_group,
 * changed_validity judges each one, and validity_refusal words the error.
 */
#include "actions/ops/replay_steps.h"

#include <algorithm>
#include <map>

#include "actions/lookup.h"

namespace ostrakon::actions {

// UIDVALIDITY is part of the key: UIDs recorded under 7 and 8 in one folder form two groups, kept
// in first-seen order.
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

std::vector<FolderGroup> queued_groups(store::Store& store, const ActionTarget& target) {
  std::vector<FolderGroup> groups;
  // Remembers missing rows too, so each folder is read at most once per call.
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

std::optional<uint32_t> changed_validity(const FolderGroup& group,
                                         const imap::SelectResult& selected) {
  // A zero from the server or an unknown group value counts as unchanged.
  if (selected.uidvalidity == 0 || !group.uidvalidity) return std::nullopt;
  if (selected.uidvalidity == *group.uidvalidity) return std::nullopt;
  return selected.uidvalidity;
}

CoreError validity_refusal(const FolderGroup& group, uint32_t now_validity) {
  // Dereferences the group's UIDVALIDITY, so call it only after changed_validity returned a value.
  return CoreError::invalid_argument(
      fmt::format("replay: {} changed UIDVALIDITY ({} → {}); not applied", debug_quote(group.path),
                  *group.uidvalidity, now_validity));
}

// UIDVALIDITY is not compared, since the group's may come from the folder row while the ref has
// none.
bool in_group(const MsgRef& ref, const FolderGroup& group) {
  return ref.uid && ref.folder_id == group.folder_id && ref.path == group.path &&
         std::find(group.uids.begin(), group.uids.end(), *ref.uid) != group.uids.end();
}

bool among(const std::vector<uint32_t>& uids, uint32_t uid) {
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

}  // namespace ostrakon::actions
