#include "store/conversation_scope.h"

#include <fmt/format.h>

#include "store/message_conditions.h"

namespace ostrakon::store {

ListClause list_clause(Conn& c, const ConversationScope& scope, uint8_t filter) {
  // The account is tested through the message's folder (a message lies in a
  // folder of its own account).
  ListClause out;
  auto& folders = out.folders;
  switch (scope.kind) {
    case ConversationScope::Kind::All:
      out.scope_on_row = true;
      break;
    case ConversationScope::Kind::Account:
      // The account's folders of their own kind show their conversations;
      // Sent and Drafts show those their mail is newest in, as against
      // what the account put away and when the person put it away.
      folders = c.query_all(
          fmt::format("SELECT id FROM folders WHERE account_id = ?1 AND special_use NOT IN {} "
                      "AND special_use NOT IN ('sent','drafts')",
                      kHidden),
          [](const Row& r) { return r.text_at(0); }, scope.account_id);
      out.by_own_mail = c.query_all(
          fmt::format("SELECT s.conversation_id FROM folder_conversations s "
                      "JOIN folders f ON f.id = s.folder_id "
                      "WHERE f.account_id = ?1 AND f.special_use IN ('sent','drafts') "
                      "GROUP BY s.conversation_id HAVING IFNULL(MAX(s.latest_at) > "
                      "COALESCE(max({0}, {1}), {0}, {1}), 1) "
                      "ORDER BY s.conversation_id",
                      fmt::format("(SELECT MAX(h.latest_at) FROM folder_conversations h "
                                  "JOIN folders g ON g.id = h.folder_id "
                                  "WHERE h.conversation_id = s.conversation_id "
                                  "AND g.account_id = ?1 AND g.special_use IN {})",
                                  kHidden),
                      "(SELECT p.put_away_at FROM conversations p WHERE p.id = s.conversation_id)"),
          [](const Row& r) { return r.text_at(0); }, scope.account_id);
      break;
    case ConversationScope::Kind::Folder:
      folders = c.query_all(
          "SELECT id FROM folders WHERE id = ?1 AND account_id = ?2",
          [](const Row& r) { return r.text_at(0); }, scope.folder_id, scope.account_id);
      break;
  }
  const bool folder = scope.kind == ConversationScope::Kind::Folder;
  std::string filter_clause;
  switch (static_cast<ConversationFilter>(filter)) {
    case ConversationFilter::Unread:
      filter_clause = folder ? "unread_count > 0" : "unread_count > 0 AND muted = 0";
      break;
    case ConversationFilter::Pinned:
      filter_clause = "pinned = 1";
      break;
    case ConversationFilter::Muted:
      filter_clause = "muted = 1";
      break;
    case ConversationFilter::Flagged:
      // Kept in step with the folders' stats, which every list settles
      // first: probing the messages of each row cost most of the list.
      filter_clause = "has_flagged != 0";
      break;
    default:
      filter_clause = folder ? "1=1" : "muted = 0";
      break;
  }
  out.where = out.scope_on_row ? fmt::format("({}) AND in_visible_folder != 0", filter_clause)
                               : fmt::format("({})", filter_clause);
  return out;
}

ScopeMembers::ScopeMembers(Conn& c, const std::vector<std::string>& folders, size_t expected)
    : c_(c), folders_(folders), runs_(folders.size()) {
  if (folders.empty()) return;
  // Room for every conversation in the first run alone: a list of
  // hundreds of folders would reserve gigabytes if each run had it. The
  // others grow as they are read.
  runs_[0].reserve(expected, expected * 28);
  read_run(0);
  if (runs_[0].empty()) read_other_runs();
}

void ScopeMembers::read_run(size_t i) {
  auto q = c_.query("SELECT conversation_id FROM folder_conversations WHERE folder_id = ?1");
  q.bind(1, folders_[i]);
  while (q.step()) runs_[i].add(q.row().text_view_at(0));
  runs_[i].finish();
}

void ScopeMembers::read_other_runs() {
  for (size_t i = 1; i < runs_.size(); ++i) read_run(i);
  others_read_ = true;
}

bool ScopeMembers::probe(std::string_view conversation) {
  if (probe_sql_.empty()) {
    std::string placeholders;
    for (size_t i = 1; i < folders_.size(); ++i) {
      if (i > 1) placeholders += ",";
      placeholders += fmt::format("?{}", i + 1);
    }
    probe_sql_ = fmt::format(
        "SELECT EXISTS (SELECT 1 FROM folder_conversations "
        "INDEXED BY idx_folder_conversations_markers WHERE conversation_id = ?1 "
        "AND +folder_id IN ({}))",
        placeholders);
  }
  auto q = c_.query(probe_sql_);
  q.bind(1, conversation);
  for (size_t i = 1; i < folders_.size(); ++i) q.bind(static_cast<int>(i + 1), folders_[i]);
  return q.step() && q.row().i64_at(0) != 0;
}

}  // namespace ostrakon::store
