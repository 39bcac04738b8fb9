// Search on a generated store of 1,000,000 messages: a selective query (a
// rare word, target 5 ms), a broad prefix term that matches most rows
// (target 300 ms), and operators alone, which are tested over every message. The store is generated
// once and kept beside the binary (OSTRAKON_BENCH_DIR overrides where), since building it takes
// minutes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "search/run.h"
#include "store/store.h"

namespace {

using namespace ostrakon;

constexpr int64_t kMessages = 1'000'000;
// Messages per transaction while generating: big batches keep the WAL
// small and the build fast.
constexpr int64_t kBatch = 10'000;
// One message in this many carries the rare word of the selective query.
constexpr int64_t kRareEvery = 50'000;
constexpr int64_t kSearchLimit = 100;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w{"report",   "meeting", "invoice",  "project", "update",  "review",
                               "request",  "budget",  "release",  "plan",    "status",  "team",
                               "отчёт",    "встреча", "счёт",     "проект",  "café",    "schedule",
                               "contract", "offer",   "delivery", "order",   "payment", "ticket"};
    // A long tail of rarer words, as real mail has.
    for (int i = 0; i < 4000; ++i) w.push_back("word" + std::to_string(i));
    return w;
  }();
  return words;
}

std::filesystem::path store_path() {
  const char* dir = std::getenv("OSTRAKON_BENCH_DIR");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path();
  return base / "ostrakon-search-1m.sqlite3";
}

void generate(store::Store& s) {
  std::mt19937_64 rng(42);
  const auto& words = vocabulary();
  // Zipf-like: the common words come up far more often than the tail.
  auto pick = [&] {
    std::uniform_real_distribution<double> u(0, 1);
    double x = u(rng);
    return words[static_cast<size_t>(x * x * x * static_cast<double>(words.size() - 1))];
  };
  Account a;
  a.id = AccountId("ACC");
  a.email = "me@example.org";
  a.imap.host = a.smtp.host = "mail.example.org";
  a.secret_ref = secret_ref_for(a.id);
  s.upsert_account(a);
  std::vector<FolderId> folders;
  for (int i = 0; i < 10; ++i) {
    Folder f;
    f.id = FolderId(std::string("F") + std::to_string(i));
    f.account_id = a.id;
    f.path = f.name = i == 0 ? std::string("INBOX") : std::string("Folder ") + std::to_string(i);
    f.special_use = i == 0 ? SpecialUse::Inbox : SpecialUse::None;
    s.upsert_folder(f);
    folders.push_back(f.id);
  }
  for (int64_t start = 0; start < kMessages; start += kBatch) {
    s.transaction([&](store::Conn&) {
      for (int64_t i = start; i < start + kBatch && i < kMessages; ++i) {
        Message m;
        m.id = MessageId(generate_ulid_at(1'600'000'000'000 + i * 1000));
        m.account_id = a.id;
        m.folder_id = folders[static_cast<size_t>(i % 7 == 0 ? 0 : i % 10)];
        m.uid = static_cast<uint32_t>(i + 1);
        // Most subjects are replies, so the prefix "re" matches most rows.
        std::string subject;
        if (i % 5 != 0) subject = "Re: ";
        for (int w = 0; w < 3; ++w) subject.append(w ? " " : "").append(pick());
        if (i % kRareEvery == 7) subject += " zephyrine";
        m.subject = subject;
        m.snippet = pick() + " " + pick() + " " + pick() + " " + pick() + " " + pick();
        const std::string sender = "person" + std::to_string(i % 5000);
        m.from = {Address{"Person " + std::to_string(i % 5000), sender + "@example.com"}};
        m.to = {Address{std::nullopt, "me@example.org"}};
        m.date = 1'600'000'000'000 + i * 1000;
        m.flags = i % 3 == 0 ? std::vector<Flag>{} : std::vector<Flag>{Flag::Seen};
        s.upsert_message(m);
      }
    });
  }
}

store::Store& bench_store() {
  static std::shared_ptr<store::Store> s = [] {
    const auto path = store_path();
    const bool fresh = !std::filesystem::exists(path);
    auto opened = store::Store::open(path.string());
    if (fresh) generate(*opened);
    return opened;
  }();
  return *s;
}

void BM_SearchSelective(benchmark::State& state) {
  auto& s = bench_store();
  size_t hits = 0;
  for (auto _ : state) hits = search::search(s, "zephyrine", kSearchLimit).hits.size();
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchSelectiveWithOperator(benchmark::State& state) {
  auto& s = bench_store();
  size_t hits = 0;
  for (auto _ : state) {
    hits = search::search(s, "zephyrine from:person is:unread", kSearchLimit).hits.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchBroadPrefix(benchmark::State& state) {
  auto& s = bench_store();
  size_t hits = 0;
  for (auto _ : state) hits = search::search(s, "re", kSearchLimit).hits.size();
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchOperatorsOnly(benchmark::State& state) {
  auto& s = bench_store();
  size_t hits = 0;
  for (auto _ : state) hits = search::search(s, "is:unread", kSearchLimit).hits.size();
  state.counters["hits"] = static_cast<double>(hits);
}

// Operators that no message meets: the filter reads every message once.
void BM_SearchOperatorsNoMatch(benchmark::State& state) {
  auto& s = bench_store();
  size_t hits = 0;
  for (auto _ : state) hits = search::search(s, "from:nobody@", kSearchLimit).hits.size();
  state.counters["hits"] = static_cast<double>(hits);
}

// A sender of one message in 5,000, so 100 hits lie across most of the store.
void BM_SearchSenderOperator(benchmark::State& state) {
  auto& s = bench_store();
  size_t hits = 0;
  for (auto _ : state) hits = search::search(s, "from:person42@", kSearchLimit).hits.size();
  state.counters["hits"] = static_cast<double>(hits);
}

}  // namespace

BENCHMARK(BM_SearchSelective)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSelectiveWithOperator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBroadPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOperatorsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOperatorsNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSenderOperator)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
