#include "store/conversation_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "store/conversations.h"
#include "store/keyed_rows.h"
#include "store/store.h"

namespace ostrakon::store {
namespace {

// A folder's stats in a list's side table: the snippet's text lies in the
// table's buffer, the entry says only whether there is one.
using KeptStats = BasicFolderStats<std::monostate>;

}  // namespace

size_t conversation_count(Conn& c) {
  return static_cast<size_t>(c.query_one("SELECT COUNT(*) FROM conversations", [](const Row& r) {
                                return r.i64_at(0);
                              }).value_or(0));
}

void for_each_conversation_entry(Conn& c, const ConversationScope& scope, uint8_t filter,
                                 const std::function<void(const ConversationListRow&)>& fn) {
  const bool folder = scope.kind == ConversationScope::Kind::Folder;
  settle_folder_stats(c);
  // A folder's list is its conversations with a message there: those its
  // stats are read for. They are read first and stand in for the test of
  // each row, a probe of the folder's index per conversation.
  //
  // The list of every account tests its scope on the row. An account's
  // list finds its scope in the folders' stats: in one pass for a list of
  // (nearly) every conversation, by a probe per row for a filtered one,
  // often a small part. The markers of both are the row's own columns.
  const auto clause = list_clause(c, scope, filter);
  const bool whole = filter == static_cast<uint8_t>(ConversationFilter::All);
  const bool probed = !folder && !clause.scope_on_row && !whole;
  const size_t expected = conversation_count(c);
  // The folder's stats as the triggers keep them, in conversation order.
  KeyedRows<KeptStats> stats;
  std::optional<ScopeMembers> members;
  if (folder) {
    if (clause.folders.empty()) return;  // not a folder of the account
    stats.reserve(expected, expected * 160);
    size_t n = 0;
    for_each_folder_stats(c, scope.folder_id, [&](const FolderStatsRow& f) {
      const auto& s = f.stats;
      stats.add(f.conversation_id, s.snippet.value_or(std::string_view()),
                s.with_snippet(s.snippet ? std::optional(std::monostate()) : std::nullopt));
      ++n;
    });
    stats.finish();
    if (n == 0) return;
  } else if (!clause.scope_on_row && whole) {
    members.emplace(c, clause.folders, expected);
    if (members->empty() && clause.by_own_mail.empty()) return;
  }
  // One pass over the table in rowid order: the recency index would cost a
  // table look-up per row in an order unrelated to the pages, and sorting
  // the rows afterwards is cheaper. The row carries what it shows of its
  // identity and address, kept by the schema's triggers. A folder's
  // stats replace the markers, so that list does not read them.
  //
  // Whether a row of a filtered list is in the scope is probed in the
  // stats' conversation index: one of its few entries there is in a
  // folder of the list.
  //
  // A folder's list shows the snippet of the folder's newest message, so it
  // reads no snippet of the conversation's own: each would be copied and
  // checked for nothing.
  std::string placeholders;
  for (size_t i = 0; i < clause.folders.size(); ++i) {
    if (i) placeholders += ",";
    placeholders += fmt::format("?{}", i + 1);
  }
  const std::string scope_probe =
      !probed ? std::string("1")
              : fmt::format(
                    "EXISTS (SELECT 1 FROM folder_conversations s "
                    "INDEXED BY idx_folder_conversations_markers "
                    "WHERE s.conversation_id = conversations.id AND +s.folder_id IN ({}))",
                    placeholders);
  const std::string sql = fmt::format(
      "SELECT id, identity_id, last_message_at, unread_count, total_count, {} AS snippet, pinned, "
      "muted, participants_extra, is_mailing_list, {}, identity_name, identity_avatar_color, "
      "identity_allow_remote_images, primary_address, {} AS in_scope FROM conversations WHERE {} "
      "ORDER BY rowid",
      folder ? "NULL" : "snippet",
      folder ? "0 AS has_flagged, 0 AS has_attachments" : "has_flagged, has_attachments",
      scope_probe, clause.where);
  auto q = c.query(sql);
  if (probed) {
    for (size_t i = 0; i < clause.folders.size(); ++i)
      q.bind(static_cast<int>(i + 1), clause.folders[i]);
  }
  const int id = q.column("id"), identity_id = q.column("identity_id"),
            last_message_at = q.column("last_message_at"), unread_count = q.column("unread_count"),
            total_count = q.column("total_count"), snippet = q.column("snippet"),
            pinned = q.column("pinned"), muted = q.column("muted"),
            participants_extra = q.column("participants_extra"),
            is_mailing_list = q.column("is_mailing_list"), has_flagged = q.column("has_flagged"),
            has_attachments = q.column("has_attachments"),
            identity_name = q.column("identity_name"),
            avatar_color = q.column("identity_avatar_color"),
            allow_remote_images = q.column("identity_allow_remote_images"),
            primary_address = q.column("primary_address"), in_scope = q.column("in_scope");
  ConversationListRow e;
  while (q.step()) {
    const auto& r = q.row();
    e.id = r.text_view_at(id);
    if (folder) {
      const auto* s = stats.find(e.id);
      if (!s) continue;
      e.folder_stats = s->extra.with_snippet(s->extra.snippet ? std::optional(stats.value_of(*s))
                                                              : std::nullopt);
    } else if ((members ? !members->contains(e.id) : r.i64_at(in_scope) == 0) &&
               !clause.shown_by_own_mail(e.id)) {
      continue;
    }
    e.identity_id = r.text_view_at(identity_id);
    e.last_message_at = r.i64_at(last_message_at);
    e.unread_count = r.i64_at(unread_count);
    e.total_count = r.i64_at(total_count);
    e.snippet = r.opt_text_view_at(snippet);
    e.pinned = r.i64_at(pinned) != 0;
    e.muted = r.i64_at(muted) != 0;
    e.participants_extra = r.integer_at<int32_t>(participants_extra);
    e.is_mailing_list = r.i64_at(is_mailing_list) != 0;
    // A folder's list shows its stats' markers instead.
    e.flagged = r.i64_at(has_flagged) != 0;
    e.has_attachments = r.i64_at(has_attachments) != 0;
    e.identity_name = r.opt_text_view_at(identity_name);
    e.avatar_color = r.integer_at<int32_t>(avatar_color);
    e.allow_remote_images = r.i64_at(allow_remote_images) != 0;
    e.primary_address = r.text_view_at(primary_address);
    fn(e);
  }
}

}  // namespace ostrakon::store
