#include "store/fts.h"

#include <sqlite3.h>

#include <algorithm>

#include "json/strict.h"
#include "mime/html_text.h"
#include "store/store.h"
#include "text/unicode.h"

namespace ostrakon::store {
namespace {

std::string_view arg_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_value_bytes(v))};
}

// Participants come from the stored address lists; a list that does not
// read contributes nothing, silently (a damaged column must not stop the
// message from being found by its subject).
void append_participants(std::string& out, std::string_view list_json) {
  std::vector<Address> list;
  try {
    list = addresses_from_json(json::parse(list_json));
  } catch (const std::exception&) {
    return;
  }
  for (const auto& a : list) {
    for (const std::string* piece : {a.name ? &*a.name : nullptr, &a.address}) {
      if (!piece) continue;
      if (!out.empty()) out += ' ';
      out += *piece;
    }
  }
}

// ё is written as е, as the query writes it, so either finds both.
void result_folded(sqlite3_context* ctx, std::string text) {
  text::fold_yo(text);
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

template <void (*Fn)(sqlite3_context*, sqlite3_value**)>
void guarded(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    Fn(ctx, argv);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// fts_text(text): a subject or snippet as indexed, empty when NULL.
void fts_text(sqlite3_context* ctx, sqlite3_value** argv) {
  result_folded(ctx, std::string(arg_text(argv[0])));
}

// fts_body(text_plain, text_html): the words of a stored body: its plain
// text, else its HTML as text (as a reply quotes it); empty when both are.
void fts_body(sqlite3_context* ctx, sqlite3_value** argv) {
  const auto plain = arg_text(argv[0]);
  if (!plain.empty()) return result_folded(ctx, std::string(plain));
  const auto html = arg_text(argv[1]);
  result_folded(ctx, html.empty() ? std::string() : mime::html_to_text(html));
}

// fts_participants(from_json, to_json, cc_json): each address's display
// name when it has one, then the address, in list order, joined by spaces.
void fts_participants(sqlite3_context* ctx, sqlite3_value** argv) {
  std::string out;
  for (int i = 0; i < 3; ++i) append_participants(out, arg_text(argv[i]));
  result_folded(ctx, std::move(out));
}

// A message's row goes out with the text it was written from, read while
// that text is still there; a message without a row (new in this
// transaction, or already taken out) has nothing to take out: a 'delete'
// of text the index does not hold would corrupt it. FTS5 keeps one
// docsize row per indexed message.
constexpr const char* kUnindexSql =
    "INSERT INTO messages_fts(messages_fts, rowid, subject, snippet, body, participants) "
    "SELECT 'delete', seq, subject, snippet, body, participants FROM messages_fts_source "
    "WHERE seq = ?1 AND EXISTS (SELECT 1 FROM messages_fts_docsize WHERE id = ?1)";
constexpr const char* kIndexSql =
    "INSERT INTO messages_fts(rowid, subject, snippet, body, participants) "
    "SELECT seq, subject, snippet, body, participants FROM messages_fts_source "
    "WHERE seq = ?1 AND NOT EXISTS (SELECT 1 FROM messages_fts_docsize WHERE id = ?1)";

}  // namespace

void register_full_text_functions(Conn& conn) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Function {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const auto& f :
       {Function{"fts_text", 1, &guarded<fts_text>}, Function{"fts_body", 2, &guarded<fts_body>},
        Function{"fts_participants", 3, &guarded<fts_participants>}}) {
    if (sqlite3_create_function_v2(conn.handle(), f.name, f.args, kFlags, nullptr, f.fn, nullptr,
                                   nullptr, nullptr) != SQLITE_OK) {
      throw_sqlite(conn.handle());
    }
  }
}

void unindex_message(Conn& conn, int64_t seq) {
  conn.execute(kUnindexSql, seq);
  conn.full_text_pending.push_back(seq);
}

std::optional<int64_t> unindex_message(Conn& conn, const MessageId& id) {
  auto seq = conn.query_one(
      "SELECT seq FROM messages WHERE id = ?1", [](const Row& r) { return r.i64_at(0); }, id);
  if (seq) unindex_message(conn, *seq);
  return seq;
}

void note_new_message(Conn& conn, int64_t seq) { conn.full_text_pending.push_back(seq); }

void settle_full_text_index(Conn& conn) {
  auto& pending = conn.full_text_pending;
  // In seq order, each once: the view's reads then follow the rows' order.
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  for (const auto seq : pending) conn.execute(kIndexSql, seq);
  pending.clear();
}

void index_message(Conn& conn, const MessageId& id) {
  transaction(conn, [&](Conn& c) {
    if (!unindex_message(c, id)) throw CoreError::not_found("message " + id.text());
  });
}

void keep_words_of_cleared_bodies(Conn& conn, std::string_view message_filter) {
  conn.execute(std::string("INSERT INTO cleared_body_words (seq, body) "
                           "SELECT s.seq, s.body FROM messages m "
                           "JOIN message_bodies b ON b.message_id = m.id "
                           "JOIN messages_fts_source s ON s.seq = m.seq WHERE ") +
               std::string(message_filter) +
               " AND s.body != '' "
               "ON CONFLICT(seq) DO UPDATE SET body = excluded.body");
}

std::vector<MessageId> fts_search(Conn& conn, const std::string& expression, int64_t limit) {
  return conn.query_all(
      "SELECT m.id FROM messages_fts f JOIN messages m ON m.seq = f.rowid "
      "WHERE messages_fts MATCH ?1 ORDER BY rank LIMIT ?2",
      [](const Row& r) { return MessageId(r.text_at(0)); }, expression, limit);
}

void Store::index_message(const MessageId& id) {
  auto held = lock();
  store::index_message(*conn_, id);
}
std::vector<MessageId> Store::fts_search(const std::string& expression, int64_t limit) {
  auto held = lock();
  return store::fts_search(*conn_, expression, limit);
}

}  // namespace ostrakon::store
