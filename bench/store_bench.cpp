// The store at a million messages: the folder list with live unread counts,
// a page of a folder newest first, and message upserts inside one
// transaction (new rows and re-syncs of existing ones).
// The store is generated once and cached under the build directory
// (bench/cache); the first run takes a few minutes.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "store/conversations.h"
#include "store/messages.h"
#include "store/store.h"
#include "support/store_gen.h"

namespace ostrakon::bench {
namespace {

constexpr int kPageSize = 50;
constexpr int64_t kUpsertBatch = 1000;  // a large fetched batch of one sync step

store::Store& big_store() {
  static auto store = [] {
    auto s = store::Store::open(generated_store().string());
    // Extra pragmas (cache_size, mmap_size, …) to compare connection settings.
    if (const char* extra = std::getenv("OSTRAKON_BENCH_PRAGMAS")) {
      s->with_conn([&](store::Conn& c) { c.exec_batch(extra); });
    }
    return s;
  }();
  return *store;
}

void BM_ListFolders(benchmark::State& state) {
  auto& store = big_store();
  AccountId account(kGenAccount);
  for (auto _ : state) benchmark::DoNotOptimize(store.list_folders(account));
}
BENCHMARK(BM_ListFolders)->Unit(benchmark::kMillisecond);

void BM_FolderPageNewestFirst(benchmark::State& state) {
  auto& store = big_store();
  const std::string folder = gen_folder_id(static_cast<int>(state.range(0)));
  int64_t offset = state.range(1);
  for (auto _ : state) {
    auto page = store.with_conn([&](store::Conn& c) {
      return c.query_all(
          "SELECT * FROM messages WHERE folder_id = ?1 "
          "ORDER BY COALESCE(date, internaldate, 0) DESC LIMIT ?2 OFFSET ?3",
          store::row_to_message, folder, kPageSize, offset);
    });
    if (page.size() != kPageSize) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
// INBOX and Archive, first page and the tenth.
BENCHMARK(BM_FolderPageNewestFirst)
    ->Args({0, 0})
    ->Args({0, 450})
    ->Args({3, 0})
    ->Unit(benchmark::kMicrosecond);

// One transaction of kUpsertBatch upserts, rolled back outside the timing so
// the cached store stays as generated. range(0): 0 new rows, 1 re-syncs.
void BM_UpsertMessagesInTransaction(benchmark::State& state) {
  auto& store = big_store();
  GenOptions options;
  bool resync = state.range(0) == 1;
  // Every round is rolled back, so the same batch can be written again.
  std::vector<Message> batch;
  batch.reserve(kUpsertBatch);
  for (int64_t i = 0; i < kUpsertBatch; ++i) {
    if (resync) {
      auto m = gen_message(options, i * (options.messages / kUpsertBatch));
      m.flags = {Flag::Seen, Flag::Answered};
      m.modseq = *m.modseq + 1;
      batch.push_back(std::move(m));
    } else {
      batch.push_back(gen_message(options, options.messages + i));
    }
  }
  for (auto _ : state) {
    store.with_conn([&](store::Conn& c) {
      c.exec_batch("BEGIN IMMEDIATE");
      for (const auto& m : batch) store::upsert_message(c, m);
      // The folders' figures are settled at commit; the timing includes it.
      store::settle_folder_stats_in_transaction(c);
      state.PauseTiming();
      c.exec_batch("ROLLBACK");
      state.ResumeTiming();
    });
  }
  state.SetItemsProcessed(state.iterations() * kUpsertBatch);
}
// Warmed up first: the first rounds only read the cold file into the cache.
BENCHMARK(BM_UpsertMessagesInTransaction)
    ->Arg(0)
    ->Arg(1)
    ->MinWarmUpTime(5)
    ->MinTime(5)
    ->Unit(benchmark::kMillisecond);

// The same batch into a store that holds no messages yet: the difference to
// the million-message store is the cost of deeper indexes.
void BM_UpsertIntoEmptyStore(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "ostrakon-store-bench-empty";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  GenOptions options;
  {
    auto store = store::Store::open((dir / "ostrakon.sqlite3").string());
    store->transaction([&](store::Conn& c) { seed_generated_account(c, options); });
    std::vector<Message> batch;
    for (int64_t i = 0; i < kUpsertBatch; ++i) batch.push_back(gen_message(options, i));
    for (auto _ : state) {
      store->with_conn([&](store::Conn& c) {
        c.exec_batch("BEGIN IMMEDIATE");
        for (const auto& m : batch) store::upsert_message(c, m);
        store::settle_folder_stats_in_transaction(c);
        state.PauseTiming();
        c.exec_batch("ROLLBACK");
        state.ResumeTiming();
      });
    }
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kUpsertBatch);
}
BENCHMARK(BM_UpsertIntoEmptyStore)->Unit(benchmark::kMillisecond);

// A first sync's writes as they reach the disk: kSyncedMessages new
// messages into an empty store, kSyncedBatch per committed transaction
// (each commit writes its pages to the log and syncs it; the log is folded
// into the file whenever it has grown past SQLite's checkpoint threshold).
constexpr int64_t kSyncedMessages = 20000;
constexpr int64_t kSyncedBatch = 200;

void BM_UpsertBatchesCommitted(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "ostrakon-store-bench-committed";
  GenOptions options;
  std::vector<Message> messages;
  messages.reserve(kSyncedMessages);
  for (int64_t i = 0; i < kSyncedMessages; ++i) messages.push_back(gen_message(options, i));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto store = store::Store::open((dir / "ostrakon.sqlite3").string());
    if (const char* extra = std::getenv("OSTRAKON_BENCH_PRAGMAS")) {
      store->with_conn([&](store::Conn& c) { c.exec_batch(extra); });
    }
    store->transaction([&](store::Conn& c) { seed_generated_account(c, options); });
    state.ResumeTiming();
    for (int64_t start = 0; start < kSyncedMessages; start += kSyncedBatch) {
      store->transaction([&](store::Conn& c) {
        for (int64_t i = start; i < start + kSyncedBatch; ++i)
          store::upsert_message(c, messages[i]);
      });
    }
    // Closing folds what is left of the log into the file: that work was
    // put off by the transactions above and belongs to them.
    store.reset();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kSyncedMessages);
}
BENCHMARK(BM_UpsertBatchesCommitted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
