/*
 * Builds conversation lists in two separate ways so that tests can hold one against the other.
 * list_conversations queries the table and sorts the rows itself, while list_conversation_entries
 * copies what the store's entry reader hands out, and list_conversation_vms turns those copies
 * into interface rows. They share one order: pinned first, then newest, with ties left as they
 * came. The first two sort small indexes and then let apply_order move the large records;
 * interface rows are sorted directly.
 */
#include "testing/conversation_lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "store/conversation_list.h"
#include "store/conversation_scope.h"
#include "store/conversations.h"
#include "store/folder_stats.h"

namespace ostrakon::testing {
namespace {

// Puts the rows into the given order in place, cycle by cycle: rows[j]
// takes the row that stood at order[j]. Each placed slot's order is set to
// its own index, so `order` ends as 0, 1, 2, …
template <typename T>
void apply_order(std::vector<T>& rows, std::vector<uint32_t>& order) {
  // order must hold each index of rows exactly once, or a cycle would not come back to i. With
  // rows A, B, C and order 2, 0, 1: A is held, C moves to slot 0, B to slot 2, and A lands in slot
  // 1, giving C, A, B.
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    auto held = std::move(rows[i]);
    uint32_t j = i;
    while (order[j] != i) {
      const uint32_t k = order[j];
      rows[j] = std::move(rows[k]);
      order[j] = j;
      j = k;
    }
    rows[j] = std::move(held);
    order[j] = j;
  }
}

// Leaves pinned alone, so a folder's stats can move a row only among the pinned or among the
// unpinned rows.
void apply_stats(viewmodel::ConversationVm& row, const store::ConversationFolderStats& s) {
  row.snippet = s.snippet.value_or(std::string());
  row.last_message_at = s.last_message_at;
  row.unread = s.unread_count;
  row.flagged = s.has_flagged;
  row.has_attachments = s.has_attachments;
}

}  // namespace

std::vector<Conversation> list_conversations(store::Store& store,
                                             const store::ConversationScope& scope,
                                             uint8_t filter) {
  return store.with_conn([&](store::Conn& c) {
    store::settle_folder_stats(c);
    const auto clause = store::list_clause(c, scope, filter);
    const size_t expected = store::conversation_count(c);
    std::vector<Conversation> out;
    std::optional<store::ScopeMembers> members;
    // When the WHERE clause alone cannot settle the scope, the folders' members are loaded and
    // each row is checked by id below.
    if (!clause.scope_on_row) {
      members.emplace(c, clause.folders, expected);
      // With no members, a row can still be shown by its own mail, so the early return needs both
      // to be empty.
      if (members->empty() && clause.by_own_mail.empty()) return out;
    }
    struct Key {
      int64_t last_message_at;
      uint32_t index;
      bool pinned;
    };
    std::vector<Key> keys;
    // Reading in rowid order makes a key's index its insertion rank, which the last tie-break
    // relies on.
    auto q =
        c.query(fmt::format("SELECT * FROM conversations WHERE {} ORDER BY rowid", clause.where));
    while (q.step()) {
      const auto row = q.row();
      const auto id = row.text_view_at(row.index("id"));
      if (members && !members->contains(id) && !clause.shown_by_own_mail(id)) continue;
      out.push_back(store::row_to_conversation(row));
      // keys.size() is read before the push, so it equals the position of the row just added to
      // out. The two vectors have to grow together.
      keys.push_back(
          {out.back().last_message_at, static_cast<uint32_t>(keys.size()), out.back().pinned});
    }
    // Pinned first, then newest first; rows equal in both keys stay in
    // insertion (rowid) order.
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
      if (x.pinned != y.pinned) return x.pinned;
      if (x.last_message_at != y.last_message_at) return x.last_message_at > y.last_message_at;
      // std::sort does not keep equal elements in place, so the index decides ties. No two keys
      // share one.
      return x.index < y.index;
    });
    std::vector<uint32_t> order;
    order.reserve(keys.size());
    for (const auto& k : keys) order.push_back(k.index);
    apply_order(out, order);
    return out;
  });
}

std::vector<ConversationListEntry> list_conversation_entries(store::Conn& c,
                                                             const store::ConversationScope& scope,
                                                             uint8_t filter) {
  std::vector<ConversationListEntry> out;
  store::for_each_conversation_entry(c, scope, filter, [&out](const store::ConversationListRow& r) {
    // The entry outlives the row passed to the callback, so its texts are copied into strings of
    // their own.
    ConversationListEntry e;
    auto& v = e.conversation;
    v.id = ConversationId(std::string(r.id));
    v.identity_id = IdentityId(std::string(r.identity_id));
    v.last_message_at = r.last_message_at;
    v.unread_count = r.unread_count;
    v.total_count = r.total_count;
    if (r.snippet) v.snippet = std::string(*r.snippet);
    v.pinned = r.pinned;
    v.muted = r.muted;
    v.participants_extra = r.participants_extra;
    v.is_mailing_list = r.is_mailing_list;
    // Without an identity row the name stays unset, the colour 0 and remote images disallowed.
    if (r.identity_name) {
      e.identity_name = std::string(*r.identity_name);
      e.avatar_color = r.avatar_color;
      e.allow_remote_images = r.allow_remote_images;
    }
    e.primary_address = r.primary_address;
    e.flagged = r.flagged;
    e.has_attachments = r.has_attachments;
    if (const auto& s = r.folder_stats) e.folder_stats = store::copy_of(*s);
    out.push_back(std::move(e));
  });
  // Into the list's order, ties in insertion order as list_conversations
  // gives them.
  std::vector<uint32_t> order(out.size());
  // Starts as 0, 1, 2, … so that the stable sort leaves ties in the order the entries arrived. The
  // comparison looks records up by index, so out must not be rearranged until the sort is done.
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&out](uint32_t a, uint32_t b) {
    const auto& x = out[a].conversation;
    const auto& y = out[b].conversation;
    if (x.pinned != y.pinned) return x.pinned;
    return x.last_message_at > y.last_message_at;
  });
  apply_order(out, order);
  return out;
}

std::vector<viewmodel::ConversationVm> list_conversation_vms(store::Store& store,
                                                             const store::ConversationScope& scope,
                                                             store::ConversationFilter filter) {
  const bool in_folder = scope.kind == store::ConversationScope::Kind::Folder;
  auto entries = store.with_conn([&](store::Conn& conn) {
    return list_conversation_entries(conn, scope, static_cast<uint8_t>(filter));
  });
  std::vector<viewmodel::ConversationVm> rows;
  rows.reserve(entries.size());
  for (auto& e : entries) {
    // Only the conversation is moved from here; the entry's other fields are still intact for the
    // lines below.
    auto row = viewmodel::ConversationVm::from(std::move(e.conversation));
    if (e.identity_name) {
      row.name = std::move(*e.identity_name);
      row.avatar_color = e.avatar_color;
      row.allow_remote_images = e.allow_remote_images;
    }
    row.primary_address = std::move(e.primary_address);
    row.flagged = e.flagged;
    row.has_attachments = e.has_attachments;
    if (e.folder_stats) apply_stats(row, *e.folder_stats);
    rows.push_back(std::move(row));
  }
  // The folder's times have replaced the ones the entries were sorted by. A conversation last
  // active at 200 but at 50 in this folder must drop below one that is at 100 here.
  if (in_folder) sort_conversation_list(rows);
  return rows;
}

void apply_folder_stats(store::Store& store, std::vector<viewmodel::ConversationVm>& rows,
                        const std::vector<Conversation>& conversations, const FolderId& folder_id) {
  // Pairs by position, so both lists must still be in the same order: sort the rows after this
  // call, not before. Extra items in the longer list are left alone.
  const size_t n = std::min(rows.size(), conversations.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto s = store.conversation_folder_stats(conversations[i].id, folder_id))
      apply_stats(rows[i], *s);
  }
}

void sort_conversation_list(std::vector<viewmodel::ConversationVm>& rows) {
  // Pinning outweighs time: a pinned row at 10 stands before an unpinned one at 500.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.last_message_at > b.last_message_at;
  });
}

}  // namespace ostrakon::testing
