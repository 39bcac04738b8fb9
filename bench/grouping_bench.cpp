// Filing mail: ingest throughput from many senders and from one, one message
// into a very large conversation, merge suggestions over many identities and
// the identity look-up by address.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "grouping/ingest.h"
#include "identity/graph.h"
#include "store/store.h"
#include "testing/temp_dir.h"
#include "testing/store_fixture.h"

namespace ostrakon::bench {
namespace {

constexpr int64_t kIngestBatch = 2'000;
constexpr int64_t kBigConversation = 20'000;
constexpr int64_t kIdentities = 50'000;
constexpr int64_t kNow = 1'700'000'000'000;

const identity::SelfSet& self() {
  static const identity::SelfSet set{{"me@example.org"}};
  return set;
}

std::shared_ptr<store::Store> empty_store(const testing::TempDir& dir, const std::string& name) {
  return testing::open_store_with_inbox(dir / name, "me@example.org");
}

// A fetched envelope as the sync pass hands it over: 40% are replies with
// References, from `sender(i)`.
template <typename Sender>
Message envelope(int64_t i, Sender sender) {
  Message m;
  m.id = MessageId(fmt::format("MSG{:023d}", i));
  m.account_id = AccountId("A");
  m.folder_id = FolderId("inbox");
  m.uid = static_cast<uint32_t>(i + 1);
  m.message_id_header = fmt::format("<{}@example.org>", i);
  if (i % 5 < 2 && i > 0) {
    m.in_reply_to = fmt::format("<{}@example.org>", i - 1);
    m.references = {fmt::format("<{}@example.org>", i / 2), *m.in_reply_to};
    m.subject = fmt::format("Re: тема {}", i / 7);
  } else {
    m.subject = fmt::format("тема {}", i / 7);
  }
  m.snippet = "Добрый день, присылаю отчёт за неделю и план на следующую.";
  m.from = {Address{fmt::format("Person {}", sender(i)), fmt::format("person{}@example.org", sender(i))}};
  m.to = {Address{"Me", "me@example.org"}};
  m.date = kNow - 1'000'000 + i * 1000;
  if (i % 3) m.flags = {Flag::Seen};
  return m;
}

// range(0): 0 every message from its own sender, 1 all from one sender.
// range(1): 0 one batch, 1 one by one inside one outer transaction (each
// message threaded and counted as it comes, without a commit each).
void BM_Ingest(benchmark::State& state) {
  testing::TempDir dir;
  const bool one_sender = state.range(0) == 1;
  const bool one_by_one = state.range(1) == 1;
  std::vector<Message> batch;
  for (int64_t i = 0; i < kIngestBatch; ++i) {
    batch.push_back(envelope(i, [&](int64_t n) { return one_sender ? 0 : n; }));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto store = empty_store(dir, "ingest.sqlite3");
    state.ResumeTiming();
    if (one_by_one) {
      store->transaction([&](store::Conn&) {
        for (const auto& m : batch) grouping::ingest_message(*store, m, self(), kNow);
      });
    } else {
      grouping::ingest_messages(*store, batch, self(), kNow);
    }
  }
  state.SetItemsProcessed(state.iterations() * kIngestBatch);
}
BENCHMARK(BM_Ingest)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"one_sender", "one_by_one"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One new reply into a conversation of 20,000 messages, committed; the
// store grows by one message per round.
void BM_IngestIntoBigConversation(benchmark::State& state) {
  testing::TempDir dir;
  auto store = empty_store(dir, "big.sqlite3");
  std::vector<Message> batch;
  for (int64_t i = 0; i < kBigConversation; ++i) batch.push_back(envelope(i, [](int64_t) { return 0; }));
  grouping::ingest_messages(*store, batch, self(), kNow);
  int64_t next = kBigConversation;
  for (auto _ : state) {
    grouping::ingest_message(*store, envelope(next++, [](int64_t) { return 0; }), self(), kNow);
  }
}
BENCHMARK(BM_IngestIntoBigConversation)->Unit(benchmark::kMillisecond)->Iterations(20);

// 50,000 identities with an address each; one in ten shares its name with
// another identity, half of those pairs at a shared domain.
store::Store& identity_store() {
  static testing::TempDir dir;
  static auto store = [] {
    auto s = empty_store(dir, "identities.sqlite3");
    s->transaction([](store::Conn& c) {
      for (int64_t i = 0; i < kIdentities; ++i) {
        const auto id = fmt::format("ID{:024d}", i);
        const auto name = i % 10 == 0 ? fmt::format("Shared Name {}", i / 20) : fmt::format("Person {}", i);
        const auto domain = i % 40 == 0 ? "other.org" : fmt::format("d{}.example.org", (i / 20) % 1000);
        c.execute("INSERT INTO identities (id, canonical_name, avatar_color) VALUES (?1, ?2, 1)", id, name);
        c.execute(
            "INSERT INTO identity_addresses (identity_id, address_normalized, first_seen, last_seen) "
            "VALUES (?1, ?2, 1, 1)",
            id, fmt::format("person{}@{}", i, domain));
      }
    });
    return s;
  }();
  return *store;
}

void BM_MergeCandidates(benchmark::State& state) {
  auto& store = identity_store();
  size_t found = 0;
  for (auto _ : state) found = identity::merge_candidates(store).size();
  state.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_MergeCandidates)->Unit(benchmark::kMillisecond);

void BM_IdentityForAddress(benchmark::State& state) {
  auto& store = identity_store();
  int64_t i = 0;
  for (auto _ : state) {
    auto found = store.identity_for_address(fmt::format("person{}@d{}.example.org", i, (i / 20) % 1000));
    benchmark::DoNotOptimize(found);
    i = (i + 7919) % kIdentities;
    if (i % 40 == 0) ++i;
  }
}
BENCHMARK(BM_IdentityForAddress)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
