#include "core/conversation_list.h"

#include <algorithm>

namespace ostrakon::core {

namespace {

void apply_identity(viewmodel::ConversationVm& row, const Identity& identity) {
  row.name = identity.canonical_name;
  row.avatar_color = identity.avatar_color;
  row.allow_remote_images = identity.allow_remote_images;
}

void apply_stats(viewmodel::ConversationVm& row, const store::ConversationFolderStats& s) {
  row.snippet = s.snippet.value_or(std::string());
  row.last_message_at = s.last_message_at;
  row.unread = s.unread_count;
  row.flagged = s.has_flagged;
  row.has_attachments = s.has_attachments;
}

}  // namespace

viewmodel::ConversationVm enrich_conversation_vm(store::Store& store, const Conversation& c) {
  auto row = viewmodel::ConversationVm::from(c);
  if (auto identity = store.get_identity(c.identity_id)) apply_identity(row, *identity);
  auto addresses = store.list_addresses(c.identity_id);
  if (!addresses.empty()) row.primary_address = addresses.front().address_normalized;
  const auto [flagged, attached] = store.conversation_markers(c.id);
  row.flagged = flagged;
  row.has_attachments = attached;
  return row;
}

void apply_folder_stats(store::Store& store, std::vector<viewmodel::ConversationVm>& rows,
                        const std::vector<Conversation>& conversations, const FolderId& folder_id) {
  const size_t n = std::min(rows.size(), conversations.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto s = store.conversation_folder_stats(conversations[i].id, folder_id))
      apply_stats(rows[i], *s);
  }
}

void sort_conversation_list(std::vector<viewmodel::ConversationVm>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.last_message_at > b.last_message_at;
  });
}

store::ConversationFilter conversation_filter(std::string_view text) {
  using F = store::ConversationFilter;
  if (text == "unread") return F::Unread;
  if (text == "pinned") return F::Pinned;
  if (text == "muted") return F::Muted;
  if (text == "flagged") return F::Flagged;
  return F::All;
}

store::ConversationScope conversation_scope(const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& folder_id) {
  if (!account_id) return store::ConversationScope::all();
  if (!folder_id) return store::ConversationScope::account(AccountId(*account_id));
  return store::ConversationScope::folder(AccountId(*account_id), FolderId(*folder_id));
}

std::vector<viewmodel::ConversationVm> list_conversation_vms(store::Store& store,
                                                             const store::ConversationScope& scope,
                                                             store::ConversationFilter filter) {
  const bool in_folder = scope.kind == store::ConversationScope::Kind::Folder;
  // One lock for the whole read: the list is one view of the store, not
  // rows from different moments of a sync.
  auto [entries, stats] = store.with_conn([&](store::Conn& conn) {
    auto entries = store::list_conversation_entries(conn, scope, static_cast<uint8_t>(filter));
    std::unordered_map<ConversationId, store::ConversationFolderStats> stats;
    if (in_folder && !entries.empty()) stats = store::folder_stats_of(conn, scope.folder_id);
    return std::pair{std::move(entries), std::move(stats)};
  });

  std::vector<viewmodel::ConversationVm> rows;
  rows.reserve(entries.size());
  auto stats_it = stats.end();
  for (auto& e : entries) {
    const bool has_stats = in_folder && (stats_it = stats.find(e.conversation.id)) != stats.end();
    auto row = viewmodel::ConversationVm::from(std::move(e.conversation));
    if (e.identity_name) {
      row.name = std::move(*e.identity_name);
      row.avatar_color = e.avatar_color;
      row.allow_remote_images = e.allow_remote_images;
    }
    row.primary_address = std::move(e.primary_address);
    row.flagged = e.flagged;
    row.has_attachments = e.has_attachments;
    if (has_stats) apply_stats(row, stats_it->second);
    rows.push_back(std::move(row));
  }
  if (in_folder) sort_conversation_list(rows);
  return rows;
}

}  // namespace ostrakon::core
