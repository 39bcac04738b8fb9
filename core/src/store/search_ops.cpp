#include "store/search_ops.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "store/json_list.h"
#include "store/store.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace ostrakon::store {

namespace {

std::string_view arg_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_value_bytes(v))};
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return text::ascii_lower(a) == b; }) != haystack.end();
}

// Most rows fail a from: or to: test, and parsing every row's address list
// is what a search over a large store would spend its time on. A list
// written in plain ASCII without escapes holds each address verbatim, so a
// needle that is not in its lower-cased text is in none of its addresses.
bool address_list_contains(std::string_view list_json, std::string_view needle) {
  if (is_ascii(list_json) && list_json.find('\\') == std::string_view::npos && is_ascii(needle) &&
      !contains_ascii_ci(list_json, needle)) {
    return false;
  }
  const auto list = parse_addresses(list_json, false);
  return std::any_of(list.begin(), list.end(), [&](const Address& a) {
    return text::lower_case(a.address).find(needle) != std::string::npos;
  });
}

void address_list_contains_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    sqlite3_result_int(ctx, address_list_contains(arg_text(argv[0]), arg_text(argv[1])) ? 1 : 0);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void lower_contains_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const bool found =
        text::lower_case(arg_text(argv[0])).find(arg_text(argv[1])) != std::string::npos;
    sqlite3_result_int(ctx, found ? 1 : 0);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// The WHERE conditions of the filter (each preceded by " AND ") and the
// texts they bind, numbered from `first`.
struct Conditions {
  std::string sql;
  std::vector<std::string> args;
};

Conditions conditions(const MessageFilter& f, int first) {
  Conditions c;
  auto param = [&](const std::string& value) {
    c.args.push_back(value);
    return first + static_cast<int>(c.args.size()) - 1;
  };
  if (f.from) c.sql += fmt::format(" AND address_list_contains(m.from_json, ?{})", param(*f.from));
  if (f.to) {
    c.sql += fmt::format(
        " AND (address_list_contains(m.to_json, ?{0}) OR address_list_contains(m.cc_json, ?{0}))",
        param(*f.to));
  }
  if (f.subject) c.sql += fmt::format(" AND lower_contains(m.subject, ?{})", param(*f.subject));
  if (f.has_attachments) c.sql += " AND m.has_attachments != 0";
  // Flag lists are JSON arrays of the fixed flag names, so a quoted name
  // occurs in the text exactly when the flag is set.
  if (f.unread) c.sql += " AND m.flags_json NOT LIKE '%\"seen\"%'";
  if (f.flagged) c.sql += " AND m.flags_json LIKE '%\"flagged\"%'";
  return c;
}

std::vector<MessageId> run(Conn& conn, const std::string& sql, const Conditions& c,
                           const std::optional<std::string>& expression, int64_t limit) {
  auto q = conn.query(sql);
  int i = 1;
  if (expression) q.bind(i++, *expression);
  for (const auto& a : c.args) q.bind(i++, a);
  q.bind(i, limit);
  std::vector<MessageId> out;
  while (q.step()) out.emplace_back(q.row().text_at(0));
  return out;
}

}  // namespace

void register_search_functions(Conn& conn) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (auto [name, fn] : {std::pair{"address_list_contains", &address_list_contains_fn},
                          std::pair{"lower_contains", &lower_contains_fn}}) {
    if (sqlite3_create_function_v2(conn.handle(), name, 2, kFlags, nullptr, fn, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      throw_sqlite(conn.handle());
    }
  }
}

std::vector<MessageId> fts_search(Conn& conn, const std::string& expression,
                                  const MessageFilter& filter, int64_t limit) {
  const auto c = conditions(filter, 2);
  std::string sql =
      "SELECT m.id FROM messages_fts f JOIN messages m ON m.seq = f.rowid "
      "WHERE messages_fts MATCH ?1";
  sql += c.sql;
  sql += fmt::format(" ORDER BY rank LIMIT ?{}", 2 + c.args.size());
  return run(conn, sql, c, expression, limit);
}

std::vector<MessageId> filtered_message_ids(Conn& conn, const MessageFilter& filter,
                                            int64_t limit) {
  const auto c = conditions(filter, 1);
  // Newest first through the date index, so a filter that many messages
  // meet stops after the first `limit` of them. Flagged mail is the
  // exception: it is rare, a walk by date would read most of the store to
  // find none, and the partial index of flagged rows holds only those.
  std::string sql = filter.flagged
                        ? "SELECT m.id FROM messages m INDEXED BY idx_messages_conversation_flagged"
                        : "SELECT m.id FROM messages m";
  sql += " WHERE 1";
  sql += c.sql;
  sql += fmt::format(" ORDER BY COALESCE(m.date, m.internaldate, 0) DESC LIMIT ?{}",
                     1 + c.args.size());
  return run(conn, sql, c, std::nullopt, limit);
}

std::vector<MessageId> Store::search_message_ids(const std::optional<std::string>& expression,
                                                 const MessageFilter& filter, int64_t limit) {
  auto held = lock();
  return expression ? store::fts_search(*conn_, *expression, filter, limit)
                    : filtered_message_ids(*conn_, filter, limit);
}

}  // namespace ostrakon::store
