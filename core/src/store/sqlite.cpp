/*
 * Wraps SQLite's C interface so that failures become database errors and prepared statements are
 * reused. Conn::query finds or prepares the statement for an SQL text and lends it out as a Query;
 * the caller binds, steps and reads columns through Row, and the Query's destructor resets the
 * statement for the next borrower. Row checks the stored type before it reads, because SQLite
 * would otherwise convert the value silently. Batches bypass the cache and run statement by
 * statement in exec_batch.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "text/charset.h"

namespace ostrakon::store {

namespace {

// SQLite has five storage types, so the default case is NULL.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// Call this directly after the failing call, since the next call on the connection can replace the
// message.
void throw_sqlite(sqlite3* db) { throw CoreError::database(sqlite3_errmsg(db)); }

// ---- Row ----

int Row::index(std::string_view column) const { return stmt_.column_index(column); }

bool Row::is_null(std::string_view column) const {
  return sqlite3_column_type(stmt_.handle(), index(column)) == SQLITE_NULL;
}

// Reading a NULL at index 2 in a column named date gives "Invalid column type Null at index: 2,
// name: date".
void Row::type_mismatch(int index, int type) const {
  throw CoreError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                        type_name(type), index, stmt_.column_name(index)));
}

void Row::out_of_range(std::string_view column, int64_t v) const {
  out_of_range_at(index(column), v);
}

void Row::out_of_range_at(int i, int64_t v) const {
  throw CoreError::database(fmt::format("Integral value out of range at index {}: {}", i, v));
}

void Row::expect_text(int i) const {
  int type = sqlite3_column_type(stmt_.handle(), i);
  if (type != SQLITE_TEXT) type_mismatch(i, type);
}

// The positional readers take the column's value once and read its type
// and contents from it: each sqlite3_column_* call checks the statement and
// the connection's error state again, and a list reads millions of columns.
// The value is only read here, on the thread that holds the connection.
std::string_view Row::text_view_at(int i) const {
  sqlite3_value* value = sqlite3_column_value(stmt_.handle(), i);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT) type_mismatch(i, type);
  auto* p = sqlite3_value_text(value);
  // The length is asked for after the text, so it counts the bytes of the UTF-8 form just
  // returned.
  size_t n = static_cast<size_t>(sqlite3_value_bytes(value));
  // SQLite stores whatever bytes it is given; a text column read into a
  // std::string must still be UTF-8, or later JSON output and comparisons lie.
  if (!text::is_utf8({reinterpret_cast<const char*>(p), n})) {
    throw CoreError::database(
        fmt::format("invalid UTF-8 in column {} ({})", i, stmt_.column_name(i)));
  }
  // The view points into SQLite's memory and ends with the next step or reset; text_at makes a
  // copy that outlives them.
  return {reinterpret_cast<const char*>(p), n};
}

std::string Row::text_at(int i) const { return std::string(text_view_at(i)); }

std::optional<std::string_view> Row::opt_text_view_at(int i) const {
  if (sqlite3_column_type(stmt_.handle(), i) == SQLITE_NULL) return std::nullopt;
  return text_view_at(i);
}

std::optional<std::string> Row::opt_text_at(int i) const {
  if (sqlite3_column_type(stmt_.handle(), i) == SQLITE_NULL) return std::nullopt;
  return text_at(i);
}

int64_t Row::i64_at(int i) const {
  sqlite3_value* value = sqlite3_column_value(stmt_.handle(), i);
  const int type = sqlite3_value_type(value);
  // Nothing is converted: a real 3.0 or the text '3' is refused, as is NULL.
  if (type != SQLITE_INTEGER) type_mismatch(i, type);
  return sqlite3_value_int64(value);
}

std::optional<int64_t> Row::opt_i64_at(int i) const {
  if (sqlite3_column_type(stmt_.handle(), i) == SQLITE_NULL) return std::nullopt;
  return i64_at(i);
}

std::string Row::text(std::string_view column) const { return text_at(index(column)); }

std::optional<std::string> Row::opt_text(std::string_view column) const {
  return opt_text_at(index(column));
}

int64_t Row::i64(std::string_view column) const { return i64_at(index(column)); }

std::optional<int64_t> Row::opt_i64(std::string_view column) const {
  return opt_i64_at(index(column));
}

bool Row::boolean(std::string_view column) const { return i64(column) != 0; }

std::optional<Blob> Row::opt_blob(std::string_view column) const {
  int i = index(column);
  int type = sqlite3_column_type(stmt_.handle(), i);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_BLOB) type_mismatch(i, type);
  // For a zero-length blob SQLite returns a null pointer with size 0, which gives an empty Blob,
  // distinct from the nullopt for NULL.
  auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_.handle(), i));
  size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt_.handle(), i));
  return Blob(p, p + n);
}

// ---- Stmt ----

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
  // The persistent flag tells SQLite that the statement will be kept for long. Just the first
  // statement in the text is compiled.
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt_, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt_);
    throw CoreError::database(message);
  }
  // Blank or comment-only SQL prepares without an error but yields no statement.
  if (!stmt_) throw CoreError::database("empty SQL statement");
  int n = sqlite3_column_count(stmt_);
  columns_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) columns_.emplace_back(sqlite3_column_name(stmt_, i));
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

// The match is case-sensitive and the first one wins, so in a join that returns two columns named
// id, the second needs an alias or its index.
int Stmt::column_index(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == name) return static_cast<int>(i);
  }
  throw CoreError::database(fmt::format("Invalid column name: {}", name));
}

// Parameters count from 1, while the column indexes in Row count from 0.
void Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_sqlite(db_);
}

void Stmt::bind_int64(int index, int64_t v) {
  if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) throw_sqlite(db_);
}

void Stmt::bind_double(int index, double v) {
  if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK) throw_sqlite(db_);
}

void Stmt::bind_text(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the caller's buffer may go away before
  // the step.
  if (sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    throw_sqlite(db_);
}

void Stmt::bind_blob(int index, const void* data, size_t size) {
  // A null pointer would bind NULL, so an empty blob passes a non-null address with size 0.
  if (sqlite3_bind_blob64(stmt_, index, size ? data : "", size, SQLITE_TRANSIENT) != SQLITE_OK)
    throw_sqlite(db_);
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Take the message before the reset, which can replace it.
  std::string message = sqlite3_errmsg(db_);
  // The reset makes the statement usable again after the failure.
  sqlite3_reset(stmt_);
  throw CoreError::database(message);
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values; clearing them stops one borrower's arguments from
  // reaching the next.
  sqlite3_clear_bindings(stmt_);
}

// ---- Query ----

Query::~Query() {
  if (!stmt_) return;
  // Resetting here also ends a read left half way, which would otherwise keep its read transaction
  // open. A privately owned statement is still alive at this point, as members are destroyed after
  // this body.
  stmt_->reset();
  stmt_->in_use = false;
}

// ---- Conn ----

std::unique_ptr<Conn> Conn::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still returns a handle, which holds the message and must be closed. It
    // is null when SQLite could not allocate it.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw CoreError::database(message);
  }
  return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() {
  // Statements are finalized first; sqlite3_close_v2 would otherwise keep the connection alive
  // until the last one is gone.
  cache_.clear();
  sqlite3_close_v2(db_);
}

Query Conn::query(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    // Preparing comes before the insertion, so SQL that fails leaves no cache entry.
    auto stmt = std::make_unique<Stmt>(db_, sql);
    it = cache_.emplace(std::string(sql), std::move(stmt)).first;
  }
  Stmt* stmt = it->second.get();
  if (stmt->in_use) {
    // The same statement is still stepping further up the call stack.
    auto owned = std::make_unique<Stmt>(db_, sql);
    // The pointer is taken before the move empties owned. This private copy is not cached and is
    // freed with its Query.
    Stmt* raw = owned.get();
    raw->in_use = true;
    return Query(raw, std::move(owned));
  }
  stmt->in_use = true;
  return Query(stmt, nullptr);
}

// No transaction is opened here: when a later statement fails, the earlier ones stay in effect
// unless the caller's own transaction rolls them back.
void Conn::exec_batch(std::string_view sql, bool quote_sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Each statement is compiled only after those before it have run, so an INSERT can use a table
    // that the same batch has just created. The tail marks where the next one starts.
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      if (quote_sql) {
        // The failing statement runs to the next semicolon at most.
        std::string_view rest(p, static_cast<size_t>(end - p));
        auto semi = rest.find(';');
        message += fmt::format(" (in \"{}\")", rest.substr(0, semi));
      }
      throw CoreError::database(message);
    }
    if (!stmt) break;  // only whitespace or comments remained
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db_);
      if (quote_sql) message += fmt::format(" (in \"{}\")", std::string_view(p, tail - p));
      sqlite3_finalize(stmt);
      throw CoreError::database(message);
    }
    sqlite3_finalize(stmt);
    p = tail;
  }
}

int64_t Conn::changes() const { return sqlite3_changes64(db_); }

int64_t Conn::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

void Conn::clear_cache() {
  for (auto& [sql, stmt] : cache_) {
    // One borrowed statement keeps the whole cache, as the check finishes before anything is
    // removed.
    if (stmt->in_use) return;  // never pull a statement out from under a caller
  }
  cache_.clear();
}

}  // namespace ostrakon::store
