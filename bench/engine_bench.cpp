// The engine object and the command layer: the self-set refresh over the
// generated store of a million messages in 50,000 conversations, a command's
// round trip through the worker pool, and the cache commands over 20,000
// stored bodies and 5,000 cached files.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "core/engine.h"
#include "support/command_layer.h"
#include "support/store_gen.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::bench {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<SecretStore> secrets() { return memory_secrets(); }

// A copy of the generated store, so the recompute's writes leave the cached
// file as generated.
void BM_RefreshSelfSet(benchmark::State& state) {
  ostrakon::testing::TempDir dir;
  const auto copy = dir / "ostrakon.sqlite3";
  fs::copy_file(generated_store(), copy);
  auto core = core::Core::create(store::Store::open(copy.string()), secrets());
  for (auto _ : state) core.refresh_self_set();
  state.counters["conversations"] =
      static_cast<double>(core.store()->list_all_conversation_ids().size());
}
BENCHMARK(BM_RefreshSelfSet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CommandRoundTrip(benchmark::State& state) {
  ostrakon::testing::TempDir dir;
  BenchLayer l(
      ostrakon::testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@example.com"));
  for (auto _ : state) benchmark::DoNotOptimize(l.call("get_settings"));
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

constexpr int kBodies = 20'000;
constexpr int kFiles = 5'000;

// Messages with bodies in account A's inbox; the first kFiles carry one
// cached attachment file of 2 KiB each.
struct CacheFixture {
  CacheFixture()
      : store(ostrakon::testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@x.test")),
        attachments(dir / "attachments") {
    fs::create_directories(attachments);
    store->transaction([&](store::Conn&) {
      for (int i = 0; i < kBodies; ++i) {
        Message m;
        m.id = MessageId(fmt::format("M{}", i));
        m.account_id = AccountId("A");
        m.folder_id = FolderId("inbox");
        m.uid = static_cast<uint32_t>(i + 1);
        m.body_state = BodyState::Full;
        store->upsert_message(m);
        if (i < kFiles) {
          Attachment a;
          a.id = AttachmentId(fmt::format("T{}", i));
          a.message_id = m.id;
          a.part_id = std::string(1, '2');  // g++ 12 -O3 misreads a literal here as overlapping
          a.mime_type = "application/pdf";
          store->add_attachment(a);
        }
      }
    });
    refill();
  }

  // Bodies, files and the rows naming them, as after a full prefetch.
  void refill() {
    store->transaction([&](store::Conn&) {
      for (int i = 0; i < kBodies; ++i) {
        store->upsert_body({MessageId(fmt::format("M{}", i)), R"({"parts":[]})",
                            std::string(3000, 't'), std::string(6000, 'h'), 1});
      }
      for (int i = 0; i < kFiles; ++i) {
        const auto name = fmt::format("T{}-report.pdf", i);
        ostrakon::testing::write_file(attachments / name, std::string(2048, 'p'));
        store->set_attachment_local_path(AttachmentId(fmt::format("T{}", i)), name);
      }
    });
  }

  ostrakon::testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  fs::path attachments;
};

void BM_CacheSize(benchmark::State& state) {
  CacheFixture f;
  auto core = core::Core::create(f.store, secrets());
  core.set_attachments_dir(f.attachments);
  uint64_t bytes = 0;
  for (auto _ : state) bytes = core.cache_size_bytes();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CacheSize)->Unit(benchmark::kMillisecond);

void BM_ClearCache(benchmark::State& state) {
  CacheFixture f;
  auto core = core::Core::create(f.store, secrets());
  core.set_attachments_dir(f.attachments);
  for (auto _ : state) {
    core.clear_cache();
    state.PauseTiming();
    f.refill();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClearCache)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
