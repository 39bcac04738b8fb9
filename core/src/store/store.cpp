#include "store/store.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "store/fts.h"
#include "store/schema.h"

namespace ostrakon::store {

namespace {

// Short lock conflicts with another process (none are expected) wait this
// long before failing as "database is locked".
constexpr int kBusyTimeoutMs = 5000;
// Page cache per connection, in KiB (negative cache_size): the folder list
// and message pages at a million messages stay in memory.
constexpr int kCacheSizeKib = 65536;
// Reads of the first this many bytes of the file go through a read-only
// memory map instead of a read() into the page cache for each page: the
// lists at a million messages (a store of about 1.5 GB) read tens of
// thousands of pages and spent much of their time copying them. The map
// only takes address space; the pages are the kernel's file cache. Its
// cost is that an I/O error on the file during a read ends the process
// (SIGBUS) instead of failing the statement; the store is a local file the
// program alone writes, where such an error already means a failing disk.
// SQLite caps the size at its build's limit (2 GB here); past it, reads
// fall back to read().
constexpr int64_t kMmapSizeBytes = int64_t{2} << 30;
// Pages the write-ahead log may hold before a commit folds it into the file
// (SQLite's default is 1000, 4 MiB). Each fold writes the newest copy of
// every page in the log and syncs the file, inside the commit that crossed
// the threshold; a sync of many batches rewrites the same index pages over
// and over, and folding them less often writes and syncs each of them
// fewer times: a first sync of 20,000 messages in batches of 200 took a
// sixth less time. Every commit still syncs the log, so nothing committed
// is less safe; the log file grows to about 16 MiB.
constexpr int kWalAutocheckpointPages = 4096;

}  // namespace

std::shared_ptr<Store> Store::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw CoreError::database(
        fmt::format("nul byte found in provided data at position: {}", path.find('\0')));
  }
  // SQLite's own per-connection mutex is off: the store's lock serialises
  // every use of the connection.
  auto conn = Conn::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  sqlite3_extended_result_codes(conn->handle(), 1);
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  register_search_functions(*conn);

  // The version is read before anything writes: switching to WAL rewrites
  // the file header, and a file from a newer program must stay unchanged.
  refuse_newer_schema(read_user_version(*conn));

  conn->exec_batch("PRAGMA journal_mode = 'WAL'");
  conn->exec_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", kWalAutocheckpointPages));
  // synchronous stays at this build's default for WAL (FULL): mail state
  // that decides whether a message is sent must survive a power cut.
  conn->exec_batch(
      fmt::format("PRAGMA temp_store = MEMORY; PRAGMA cache_size = -{};", kCacheSizeKib));
  conn->exec_batch("PRAGMA foreign_keys = 'ON'");
  conn->exec_batch(fmt::format("PRAGMA mmap_size = {}", kMmapSizeBytes));
  migrate(*conn);
  create_query_indexes(*conn);
  conn->settles_folder_stats = true;
  // Whatever a previous run left pending (a write outside a transaction
  // just before it ended) is folded in before anything reads the stats.
  settle_folder_stats(*conn);
  return std::shared_ptr<Store>(new Store(std::move(conn)));
}

namespace detail {

namespace {

std::string savepoint_name(int depth) { return fmt::format("ostrakon_sp{}", depth); }

// Transaction control through the statement cache: a batch opens and
// releases a savepoint per message, and parsing each anew cost more than
// running it.
void run_cached(Conn& conn, const std::string& sql) { conn.query(sql).run(); }

}  // namespace

void begin_transaction(Conn& conn) {
  int depth = conn.transaction_depth;
  run_cached(conn,
             depth == 0 ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + savepoint_name(depth));
  conn.transaction_depth = depth + 1;
}

void commit_transaction(Conn& conn) {
  int depth = conn.transaction_depth - 1;
  // The stats the transaction's writes changed, once per pair, inside it.
  if (depth == 0 && conn.settles_folder_stats) settle_folder_stats_in_transaction(conn);
  // The full-text rows the transaction's writes took out or left to it.
  if (depth == 0 && !conn.full_text_pending.empty()) settle_full_text_index(conn);
  run_cached(conn, depth == 0 ? std::string("COMMIT") : "RELEASE " + savepoint_name(depth));
  conn.transaction_depth = depth;
}

void rollback_transaction(Conn& conn) noexcept {
  int depth = conn.transaction_depth - 1;
  conn.transaction_depth = depth;
  // What the rolled-back writes left to the commit is undone with them.
  if (depth == 0) conn.full_text_pending.clear();
  // Some failures (a full disk, an I/O error) make SQLite roll back the
  // whole transaction itself; then there is nothing left to undo here.
  if (sqlite3_get_autocommit(conn.handle())) return;
  try {
    if (depth == 0) {
      run_cached(conn, "ROLLBACK");
    } else {
      auto name = savepoint_name(depth);
      run_cached(conn, "ROLLBACK TO " + name);
      run_cached(conn, "RELEASE " + name);
    }
  } catch (const CoreError&) {
    // Nothing more can be done; the outer level's COMMIT reports the state.
  }
}

}  // namespace detail

}  // namespace ostrakon::store
