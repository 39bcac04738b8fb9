// Search text → parsed query → FTS5 expression. Whatever the user types,
// the expression must be accepted by FTS5 (results or none, never an error)
// and the in-memory filters must not fail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sqlite3.h>

#include "search/query.h"

namespace {

// The static initialiser runs once, so every input queries the same in-memory table, which stays
// open until the process ends.
sqlite3* db() {
  static sqlite3* handle = [] {
    sqlite3* h = nullptr;
    if (sqlite3_open(":memory:", &h) != SQLITE_OK) std::abort();
    // Row 2 stores FTS5's own operator words and signs as plain data, next to an ordinary accented
    // row.
    const char* schema =
        "CREATE VIRTUAL TABLE messages_fts USING fts5(subject, snippet, body, participants, "
        "tokenize = 'unicode61 remove_diacritics 2');"
        "INSERT INTO messages_fts(rowid, subject, snippet, body, participants) VALUES "
        "(1, 'Quarterly report café', 'snippet', '', 'Anna anna@example.org'),"
        "(2, 'AND OR NEAR', '\"quoted\" * ^ -', '', '');";
    if (sqlite3_exec(h, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return h;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrakon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto query = search::parse(text);

  Message m;
  // The raw text serves as both query and message, so the filters meet the same odd bytes on both
  // sides.
  m.subject = std::string(text);
  m.from = {Address{std::nullopt, std::string(text)}};
  (void)search::passes_filters(m, query);

  const auto expression = search::fts_expression(query);
  if (!expression) return 0;
  sqlite3_stmt* stmt = nullptr;
  // The SQL is constant and the expression is bound, so a failure here is a set-up fault. A
  // refused expression shows up in sqlite3_step.
  if (sqlite3_prepare_v2(db(), "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_bind_text(stmt, 1, expression->data(), static_cast<int>(expression->size()),
                    SQLITE_TRANSIENT);
  int rc;
  // Rows are discarded, but stepping goes on to the end so that an error after the first row is
  // caught too.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "FTS5 refused %s: %s\n", expression->c_str(), sqlite3_errmsg(db()));
    std::abort();
  }
  sqlite3_finalize(stmt);
  return 0;
}
