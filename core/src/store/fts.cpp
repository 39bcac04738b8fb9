#include "store/fts.h"

#include <unordered_set>

#include "json/strict.h"
#include "store/store.h"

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
  if (has_row) conn.execute("DELETE FROM messages_fts WHERE rowid = ?1", source.seq);
  conn.execute(
      "INSERT INTO messages_fts(rowid, subject, snippet, body, participants) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      source.seq, source.subject.value_or(""), source.snippet.value_or(""), body.value_or(""),
      participants);
}

}  // namespace

void index_message(Conn& conn, const MessageId& id, const std::optional<std::string>& body) {
  auto source = index_source(conn, id);
  if (!source) throw CoreError::not_found("message " + id.text());
  // The old row goes only together with the new one: a failed insert must
  // not leave the message unsearchable until something indexes it again.
  transaction(conn, [&](Conn& c) { write_index_row(c, *source, body); });
}

void index_messages_in_transaction(Conn& conn, const std::vector<MessageId>& ids,
                                   int64_t indexed_up_to) {
  // A row named twice has its own row the second time.
  std::unordered_set<int64_t> written;
  for (const auto& id : ids) {
    if (auto source = index_source(conn, id)) {
      const bool has_row = source->seq <= indexed_up_to || !written.insert(source->seq).second;
      write_index_row(conn, *source, std::nullopt, has_row);
    }
  }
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
std::vector<MessageId> Store::fts_search(const std::string& expression, int64_t limit) {
  auto held = lock();
  return store::fts_search(*conn_, expression, limit);
}

}  // namespace ostrakon::store
