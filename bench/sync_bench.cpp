// Folder sync against a real Dovecot on loopback: the first backfill, a
// quiet QRESYNC pass over a large folder, a pass with new mail, and the
// flag reconcile of a large folder with some drift.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "imap/client.h"
#include "sync/incremental.h"
#include "sync/initial.h"
#include "sync/reconcile.h"
#include "sync/sync_context.h"
#include "testing/dovecot.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::bench {
namespace {

// A fixed time passed to the initial and incremental syncs, so their input does not change with
// the clock.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int kLarge = 20'000;
const AccountId kAccount("A");
const FolderId kInbox("inbox");

// Senders repeat every 300 messages, so message 0 and message 300 both come from peer0; the tag
// tells batches apart.
std::vector<std::string> messages(int n, const std::string& tag) {
  std::vector<std::string> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.push_back(testing::make_message(fmt::format("{} {}", tag, i),
                                        fmt::format("Peer <peer{}@example.org>", i % 300),
                                        fmt::format("Body {}\r\n", i)));
  }
  return out;
}

// One server with `count` messages in its inbox and a connected client.
struct Peer {
  explicit Peer(int count) {
    client.host = "127.0.0.1";
    client.port = server.tls_port();
    client.login = server.user();
    client.password = server.password();
    // The server's certificate is self-signed, so the client is given its SHA-256 to recognise it
    // by.
    client.pinned_cert_sha256 = server.self_signed_sha256();
    client.connect();  // creates the maildir
    if (count > 0) server.deliver_many("INBOX", messages(count, "bench"));
  }
  // Declared before the client: the server exists when the constructor asks for its port, and the
  // client is destroyed first.
  testing::Dovecot server;
  imap::ImapClient client;
};

sync::SyncContext fresh_engine(const testing::TempDir& dir) {
  sync::SyncContext engine;
  engine.store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@example.org");
  engine.self = identity::SelfSet{{"me@example.org"}};
  engine.attachments_dir = dir.path() / "attachments";
  return engine;
}

// Needs a folder that has been synced before, since uidvalidity is dereferenced unchecked. Without
// a stored highestmodseq it starts from 1, the lowest mod-sequence.
imap::SelectMode qresync_of(const Folder& f) {
  return imap::SelectMode::qresync(*f.uidvalidity, f.highestmodseq.value_or(1));
}

void initial_sync_2000(benchmark::State& state) {
  Peer peer(2000);
  testing::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = fresh_engine(dir);
    state.ResumeTiming();
    sync::initial_sync(engine, peer.client, kAccount, engine.store->get_folder(kInbox),
                       imap::SelectMode::condstore(), sync::kInitialWindow, kNow);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
// Real time, because much of the work is done by the server, outside this process's CPU time.
BENCHMARK(initial_sync_2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large synchronised folder: the whole inbox filed, its position stored.
struct LargeFolder {
  LargeFolder() : peer(kLarge), engine(fresh_engine(dir)) {
    // The window is kLarge instead of kInitialWindow, so this one call covers all 20,000 messages.
    sync::initial_sync(engine, peer.client, kAccount, engine.store->get_folder(kInbox),
                       imap::SelectMode::condstore(), kLarge, kNow);
  }
  Peer peer;
  // Must stand before engine, whose initializer opens the store inside this directory; it also
  // outlives that store.
  testing::TempDir dir;
  sync::SyncContext engine;
};

void quiet_qresync_20k(benchmark::State& state) {
  LargeFolder large;
  for (auto _ : state) {
    // Read again in each pass, and timed, because qresync_of takes the resume position from this
    // record.
    const auto folder = large.engine.store->get_folder(kInbox);
    sync::incremental_sync(large.engine, large.peer.client, kAccount, folder, SyncStrategy::Qresync,
                           qresync_of(folder), kNow);
    // What the walk's prefetch step asks every pass.
    benchmark::DoNotOptimize(large.engine.store->body_prefetch_candidates(
        kAccount, kInbox, std::numeric_limits<int64_t>::min(), sync::kPrefetchMaxSize,
        sync::kPrefetchBatch));
  }
}
BENCHMARK(quiet_qresync_20k)->Unit(benchmark::kMillisecond)->UseRealTime();

void incremental_100_new(benchmark::State& state) {
  Peer peer(2000);
  testing::TempDir dir;
  auto engine = fresh_engine(dir);
  sync::initial_sync(engine, peer.client, kAccount, engine.store->get_folder(kInbox),
                     imap::SelectMode::condstore(), sync::kInitialWindow, kNow);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The inbox grows by 100 each round: the first pass meets 2,100 messages, the tenth 3,000. The
    // round number keeps the batches distinct, from "new0 0" to "new0 99" and then "new1 0".
    peer.server.deliver_many("INBOX", messages(100, fmt::format("new{}", round++)));
    // Delivery goes to the server alone, so this record still holds the position from before the
    // new mail, which the timed sync then has to fetch.
    const auto folder = engine.store->get_folder(kInbox);
    state.ResumeTiming();
    sync::incremental_sync(engine, peer.client, kAccount, folder, SyncStrategy::Qresync,
                           qresync_of(folder), kNow);
  }
}
BENCHMARK(incremental_100_new)->Unit(benchmark::kMillisecond)->UseRealTime();

void reconcile_20k(benchmark::State& state) {
  LargeFolder large;
  for (auto _ : state) {
    state.PauseTiming();
    // 100 rows drift from the server: flagged here, not there.
    large.engine.store->with_conn([](store::Conn& c) {
      // Ordering by uid picks the same 100 rows each round, which works because the previous
      // reconcile has put them back. Rows without a uid are left out, having no server message to
      // compare with.
      c.execute(
          "UPDATE messages SET flags_json = '[\"flagged\"]' WHERE id IN "
          "(SELECT id FROM messages WHERE uid IS NOT NULL ORDER BY uid LIMIT 100)");
    });
    state.ResumeTiming();
    const auto fixed = sync::reconcile_folder_flags(large.engine, large.peer.client, kAccount,
                                                    large.engine.store->get_folder(kInbox));
    // Proves that the pass did the work being timed: exactly the 100 drifted rows must be
    // corrected, and any other count marks the run as failed.
    if (fixed != 100) state.SkipWithError("reconcile did not fix the 100 drifted rows");
  }
}
BENCHMARK(reconcile_20k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
