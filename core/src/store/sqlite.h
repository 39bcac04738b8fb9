// The engine's thin RAII layer over SQLite: one connection with a cache of
// prepared statements, typed binding, stepping and rows read by column name.
// Every SQLite failure surfaces as CoreError::Database carrying SQLite's text.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "error/core_error.h"
#include "model/enums.h"
#include "model/ids.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ostrakon::store {

using Blob = std::vector<uint8_t>;

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_id : std::false_type {};
template <typename Tag>
struct is_id<Id<Tag>> : std::true_type {};
}  // namespace detail

// Throws CoreError::Database with SQLite's current message for `db`.
[[noreturn]] void throw_sqlite(sqlite3* db);

class Stmt;

// The current row of a stepping statement. Columns are found by name, so
// `SELECT *` keeps working whatever order migrations left the columns in.
class Row {
 public:
  explicit Row(const Stmt& stmt) : stmt_(stmt) {}

  // Index of the named column; an unknown name is a database error.
  int index(std::string_view column) const;
  bool is_null(std::string_view column) const;

  std::string text(std::string_view column) const;
  std::optional<std::string> opt_text(std::string_view column) const;
  int64_t i64(std::string_view column) const;
  std::optional<int64_t> opt_i64(std::string_view column) const;
  // Non-zero reads as true.
  bool boolean(std::string_view column) const;
  std::optional<Blob> opt_blob(std::string_view column) const;

  // An integer that must fit T (u16 ports, u32 UIDs, i32 counters); a value
  // outside T's range is a database error naming the value.
  template <typename T>
  T integer(std::string_view column) const {
    return narrow<T>(column, i64(column));
  }
  template <typename T>
  std::optional<T> opt_integer(std::string_view column) const {
    auto v = opt_i64(column);
    if (!v) return std::nullopt;
    return narrow<T>(column, *v);
  }
  // The stored 64 bits of a signed column taken as unsigned (MODSEQ values).
  std::optional<uint64_t> opt_u64_bits(std::string_view column) const {
    auto v = opt_i64(column);
    if (!v) return std::nullopt;
    return static_cast<uint64_t>(*v);
  }

  template <typename IdT>
  IdT id(std::string_view column) const {
    return IdT(text(column));
  }
  template <typename IdT>
  std::optional<IdT> opt_id(std::string_view column) const {
    auto t = opt_text(column);
    if (!t) return std::nullopt;
    return IdT(std::move(*t));
  }
  // An enumeration stored as its text form; anything else fails the row.
  template <typename E>
  E enumeration(std::string_view column) const {
    return enum_from_column<E>(text(column));
  }

  // Positional reads, for short projections such as `SELECT id ...`.
  std::string text_at(int index) const;
  std::optional<std::string> opt_text_at(int index) const;
  int64_t i64_at(int index) const;
  std::optional<int64_t> opt_i64_at(int index) const;
  // The same checks without a copy; the view lasts until the next step.
  std::string_view text_view_at(int index) const;
  std::optional<std::string_view> opt_text_view_at(int index) const;
  // integer() by position.
  template <typename T>
  T integer_at(int index) const {
    static_assert(std::is_signed_v<T>);
    const int64_t v = i64_at(index);
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      out_of_range_at(index, v);
    return static_cast<T>(v);
  }

 private:
  template <typename T>
  T narrow(std::string_view column, int64_t v) const {
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        out_of_range(column, v);
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        out_of_range(column, v);
    }
    return static_cast<T>(v);
  }
  [[noreturn]] void out_of_range(std::string_view column, int64_t v) const;
  [[noreturn]] void out_of_range_at(int index, int64_t v) const;
  [[noreturn]] void type_mismatch(int index, int type) const;
  void expect_text(int index) const;

  const Stmt& stmt_;
};

// One prepared statement. Parameters are 1-based, as in the SQL text (?1).
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  template <typename T>
  void bind(int index, const T& value) {
    using V = std::decay_t<T>;
    if constexpr (detail::is_optional<V>::value) {
      if (value) {
        bind(index, *value);
      } else {
        bind_null(index);
      }
    } else if constexpr (std::is_same_v<V, std::nullopt_t> || std::is_same_v<V, std::nullptr_t>) {
      bind_null(index);
    } else if constexpr (std::is_same_v<V, bool>) {
      bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_enum_v<V>) {
      bind_text(index, to_text(value));
    } else if constexpr (std::is_integral_v<V>) {
      // u64 values (MODSEQ) are stored bit for bit in the signed column.
      bind_int64(index, static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
      bind_double(index, value);
    } else if constexpr (detail::is_id<V>::value) {
      bind_text(index, value.text());
    } else if constexpr (std::is_same_v<V, Blob>) {
      bind_blob(index, value.data(), value.size());
    } else {
      bind_text(index, std::string_view(value));
    }
  }

  // Binds the arguments to ?1, ?2, … in order.
  template <typename... A>
  void bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
  }

  void bind_null(int index);
  void bind_int64(int index, int64_t v);
  void bind_double(int index, double v);
  void bind_text(int index, std::string_view v);
  void bind_blob(int index, const void* data, size_t size);

  // True when a row is ready, false when the statement has finished.
  bool step();
  // Back to the start with every parameter unbound.
  void reset();
  Row row() const { return Row(*this); }

  int column_index(std::string_view name) const;
  const std::string& column_name(int index) const { return columns_[index]; }
  const std::string& sql() const { return sql_; }
  sqlite3_stmt* handle() const { return stmt_; }
  sqlite3* db() const { return db_; }

  bool in_use = false;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  std::vector<std::string> columns_;
};

class Conn;

// A statement in use: borrowed from the connection's cache (or, when the
// cached one is already stepping further up the stack, a fresh one), reset
// and handed back when the query goes out of scope.
class Query {
 public:
  Query(Stmt* stmt, std::unique_ptr<Stmt> owned) : stmt_(stmt), owned_(std::move(owned)) {}
  ~Query();
  Query(Query&& other) noexcept : stmt_(other.stmt_), owned_(std::move(other.owned_)) {
    other.stmt_ = nullptr;
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& operator=(Query&&) = delete;

  template <typename T>
  Query& bind(int index, const T& value) {
    stmt_->bind(index, value);
    return *this;
  }
  template <typename... A>
  Query& bind_all(const A&... args) {
    stmt_->bind_all(args...);
    return *this;
  }
  bool step() { return stmt_->step(); }
  Row row() const { return stmt_->row(); }
  // The index of the named column, found once before a loop over many rows
  // (Row's readers by name search the names again at every call); an
  // unknown name is a database error.
  int column(std::string_view name) const { return stmt_->column_index(name); }
  // Steps to the end, ignoring any rows.
  void run() {
    while (stmt_->step()) {
    }
  }
  Stmt& stmt() { return *stmt_; }

 private:
  Stmt* stmt_;
  std::unique_ptr<Stmt> owned_;
};

// One SQLite connection, closed with the object. Not thread-safe: the Store
// serialises every use behind its mutex.
class Conn {
 public:
  // Opens with the given sqlite3_open_v2 flags; failure is a database error.
  static std::unique_ptr<Conn> open(const std::string& path, int flags);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A statement prepared once per connection and kept for the next call.
  Query query(std::string_view sql);

  // Runs one statement with the arguments bound to ?1, ?2, …; rows are
  // ignored. Returns the number of rows changed.
  template <typename... A>
  int64_t execute(std::string_view sql, const A&... args) {
    auto q = query(sql);
    q.bind_all(args...);
    q.run();
    return changes();
  }

  // Every row mapped through `map(const Row&)`; the first failing row fails.
  template <typename F, typename... A>
  auto query_all(std::string_view sql, F&& map, const A&... args)
      -> std::vector<std::decay_t<decltype(map(std::declval<const Row&>()))>> {
    std::vector<std::decay_t<decltype(map(std::declval<const Row&>()))>> out;
    auto q = query(sql);
    q.bind_all(args...);
    while (q.step()) out.push_back(map(q.row()));
    return out;
  }

  // The first row mapped, or absent when there is none.
  template <typename F, typename... A>
  auto query_one(std::string_view sql, F&& map, const A&... args)
      -> std::optional<std::decay_t<decltype(map(std::declval<const Row&>()))>> {
    auto q = query(sql);
    q.bind_all(args...);
    if (!q.step()) return std::nullopt;
    return map(q.row());
  }

  // Runs a batch of statements without parameters (schema SQL, pragmas).
  // With `quote_sql` a failure's text also quotes the statement that failed.
  void exec_batch(std::string_view sql, bool quote_sql = false);

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // Drops the cached statements (after schema changes).
  void clear_cache();
  sqlite3* handle() const { return db_; }

  // Depth of Store::transaction nesting on this connection (0: none open).
  int transaction_depth = 0;
  // The schema keeps the folders' stats through pending rows, which each
  // commit and each read of the stats settles first (set by Store::open
  // once the schema is current).
  bool settles_folder_stats = false;
  // Seqs of the messages whose full-text rows this transaction took out or
  // has not written yet; its commit writes them from the store's text
  // (store/fts.h). May name rows that a rolled-back savepoint put back or
  // removed: the commit checks each.
  std::vector<int64_t> full_text_pending;

 private:
  explicit Conn(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  // Found by the statement's text without copying it (a million-message
  // batch looks its statements up millions of times).
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<Stmt>, TextHash, std::equal_to<>> cache_;
};

}  // namespace ostrakon::store
