#include "store/fts.h"

#include <unordered_set>

#include "json/strict.h"
#include "mime/html_text.h"
#include "store/store.h"
#include "text/unicode.h"

namespace ostrakon::store {
namespace {

// Participants come from the stored address lists; a list that does not
// read contributes nothing, silently (a damaged column must not stop the
// message from being found by its subject).
void append_participants(std::string& out, const std::string& list_json) {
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

struct IndexSource {
  int64_t seq;
  std::optional<std::string> subject, snippet;
  std::string from_json, to_json, cc_json;
};

std::optional<IndexSource> index_source(Conn& conn, const MessageId& id) {
  return conn.query_one(
      "SELECT seq, subject, snippet, from_json, to_json, cc_json FROM messages WHERE id = ?1",
      [](const Row& r) {
        return IndexSource{r.i64("seq"),        r.opt_text("subject"), r.opt_text("snippet"),
                           r.text("from_json"), r.text("to_json"),     r.text("cc_json")};
      },
      id);
}

void write_index_row(Conn& conn, const IndexSource& source, const std::optional<std::string>& body,
                     bool has_row = true) {
  std::string participants;
  append_participants(participants, source.from_json);
  append_participants(participants, source.to_json);
  append_participants(participants, source.cc_json);
  // ё is written as е, as the query writes it, so either finds both.
  std::string subject = source.subject.value_or("");
  std::string snippet = source.snippet.value_or("");
  std::string body_text = body.value_or("");
  for (std::string* text : {&subject, &snippet, &body_text, &participants}) text::fold_yo(*text);
  if (has_row) conn.execute("DELETE FROM messages_fts WHERE rowid = ?1", source.seq);
  conn.execute(
      "INSERT INTO messages_fts(rowid, subject, snippet, body, participants) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      source.seq, subject, snippet, body_text, participants);
}

// Whether an index row written before ё was folded differs from today's.
bool has_yo(const IndexSource& source) {
  return text::has_yo(source.subject.value_or("")) || text::has_yo(source.snippet.value_or("")) ||
         text::has_yo(source.from_json) || text::has_yo(source.to_json) ||
         text::has_yo(source.cc_json);
}

// The words of a downloaded body: its plain text, else its HTML as text (as
// a reply quotes it); none without a stored body or with an empty one.
std::optional<std::string> stored_body_text(Conn& conn, const MessageId& id) {
  struct Texts {
    std::optional<std::string> plain, html;
  };
  auto texts = conn.query_one(
      "SELECT text_plain, text_html FROM message_bodies WHERE message_id = ?1",
      [](const Row& r) {
        return Texts{r.opt_text("text_plain"), r.opt_text("text_html")};
      },
      id);
  if (!texts) return std::nullopt;
  if (texts->plain && !texts->plain->empty()) return std::move(texts->plain);
  if (texts->html && !texts->html->empty()) return mime::html_to_text(*texts->html);
  return std::nullopt;
}

// Settings rows of the background pass: the version of the rules the whole
// index was last written by, and while a pass runs, its target version and
// the last seq it has rewritten, so that a pass cut short by the end of the
// application goes on where it stopped.
constexpr const char* kKeyIndexVersion = "fts_index_version";
constexpr const char* kKeyReindexTarget = "fts_reindex_target";
constexpr const char* kKeyReindexAfter = "fts_reindex_after";

std::optional<int64_t> read_int_setting(Conn& conn, const char* key) {
  auto text = conn.query_one(
      "SELECT value_json FROM settings WHERE key = ?1", [](const Row& r) { return r.text_at(0); },
      key);
  if (!text) return std::nullopt;
  try {
    return json::as_i64(json::parse(*text));
  } catch (const std::exception&) {
    // A damaged marker only means the pass runs (again) from the start.
    return std::nullopt;
  }
}

void write_setting(Conn& conn, const char* key, const std::string& value_json) {
  conn.execute(
      "INSERT INTO settings (key, value_json) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
      key, value_json);
}

// Where the pass towards the current version stands: the last seq done, or
// 0 when it has not started (or a pass towards another version had).
int64_t reindex_cursor(Conn& conn) {
  if (read_int_setting(conn, kKeyReindexTarget) != kFullTextIndexVersion) return 0;
  return read_int_setting(conn, kKeyReindexAfter).value_or(0);
}

}  // namespace

void index_message(Conn& conn, const MessageId& id, const std::optional<std::string>& body) {
  auto source = index_source(conn, id);
  if (!source) throw CoreError::not_found("message " + id.text());
  const auto text = body ? body : stored_body_text(conn, id);
  // The old row goes only together with the new one: a failed insert must
  // not leave the message unsearchable until something indexes it again.
  transaction(conn, [&](Conn& c) { write_index_row(c, *source, text); });
}

void index_messages_in_transaction(Conn& conn, const std::vector<MessageId>& ids,
                                   int64_t indexed_up_to) {
  // A row named twice has its own row the second time.
  std::unordered_set<int64_t> written;
  for (const auto& id : ids) {
    if (auto source = index_source(conn, id)) {
      // Only a row from before the batch can have a downloaded body: a new
      // row's id is new.
      const bool old_row = source->seq <= indexed_up_to;
      const bool has_row = old_row || !written.insert(source->seq).second;
      write_index_row(conn, *source, old_row ? stored_body_text(conn, id) : std::nullopt, has_row);
    }
  }
}

bool full_text_index_current(Conn& conn) {
  return read_int_setting(conn, kKeyIndexVersion).value_or(0) >= kFullTextIndexVersion;
}

size_t reindex_full_text_batch(Conn& conn, size_t limit) {
  return transaction(conn, [&](Conn& c) -> size_t {
    if (full_text_index_current(c)) return 0;
    const int64_t after = reindex_cursor(c);
    struct Next {
      int64_t seq;
      MessageId id;
    };
    const auto rows = c.query_all(
        "SELECT seq, id FROM messages WHERE seq > ?1 ORDER BY seq LIMIT ?2",
        [](const Row& r) {
          return Next{r.i64("seq"), MessageId(r.text("id"))};
        },
        after, static_cast<int64_t>(limit));
    for (const auto& row : rows) {
      auto source = index_source(c, row.id);
      if (!source) continue;
      auto body = stored_body_text(c, row.id);
      // A row without a downloaded body and without ё already holds what it
      // would be written with now.
      if (!body && !has_yo(*source)) continue;
      write_index_row(c, *source, body);
    }
    if (rows.size() < limit) {
      write_setting(c, kKeyIndexVersion, std::to_string(kFullTextIndexVersion));
      c.execute("DELETE FROM settings WHERE key IN (?1, ?2)", kKeyReindexTarget, kKeyReindexAfter);
    } else {
      write_setting(c, kKeyReindexTarget, std::to_string(kFullTextIndexVersion));
      write_setting(c, kKeyReindexAfter, std::to_string(rows.back().seq));
    }
    return rows.size();
  });
}

std::vector<MessageId> fts_search(Conn& conn, const std::string& expression, int64_t limit) {
  return conn.query_all(
      "SELECT m.id FROM messages_fts f JOIN messages m ON m.seq = f.rowid "
      "WHERE messages_fts MATCH ?1 ORDER BY rank LIMIT ?2",
      [](const Row& r) { return MessageId(r.text_at(0)); }, expression, limit);
}

void Store::index_message(const MessageId& id, const std::optional<std::string>& body) {
  auto held = lock();
  store::index_message(*conn_, id, body);
}
ReindexOutcome Store::reindex_full_text(std::stop_token stop, size_t batch) {
  ReindexOutcome outcome;
  for (;;) {
    if (stop.stop_requested()) return outcome;
    size_t visited = 0;
    {
      // One short transaction per batch; the lock is free between them.
      auto held = lock();
      if (store::full_text_index_current(*conn_)) {
        outcome.finished = true;
        return outcome;
      }
      visited = store::reindex_full_text_batch(*conn_, batch);
    }
    outcome.visited += visited;
    ++outcome.batches;
  }
}
std::vector<MessageId> Store::fts_search(const std::string& expression, int64_t limit) {
  auto held = lock();
  return store::fts_search(*conn_, expression, limit);
}

}  // namespace ostrakon::store
