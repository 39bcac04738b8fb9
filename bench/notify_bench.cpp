// The desktop side of a badge refresh and of a new-mail notification (one
// launcher signal on a private session bus, one Notify call answered by
// python-dbusmock), and the pump's own work over the generated store of a
// million messages: a badge refresh, and a burst of queued events drained.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/engine.h"
#include "notify/badge.h"
#include "notify/notifier.h"
#include "notify/pump.h"
#include "support/store_gen.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/session_bus.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::bench {
namespace {

void BM_set_app_badge(benchmark::State& state) {
  ostrakon::testing::session_bus();
  int64_t n = 0;
  for (auto _ : state) {
    if (notify::set_app_badge(++n)) state.SkipWithError("badge not sent");
  }
}
BENCHMARK(BM_set_app_badge)->Unit(benchmark::kMicrosecond);

void BM_notify_show(benchmark::State& state) {
  ostrakon::testing::session_bus();
  ostrakon::testing::NotificationServer server;
  notify::Notifier notifier;
  for (auto _ : state) {
    if (notifier.show("Работа", "1 новое письмо", false)) state.SkipWithError("not shown");
  }
}
BENCHMARK(BM_notify_show)->Unit(benchmark::kMillisecond);

// A copy of the generated store (the engine's start-up and the extra
// accounts write to it) behind a real engine.
struct GeneratedEngine {
  GeneratedEngine() {
    std::filesystem::copy_file(generated_store(), dir / "ostrakon.sqlite3");
    store = store::Store::open((dir / "ostrakon.sqlite3").string());
    engine = std::make_unique<core::Engine>(
        core::Core::create(store, std::make_shared<ostrakon::testing::MemorySecretStore>()));
  }
  ostrakon::testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  std::unique_ptr<core::Engine> engine;
};

GeneratedEngine& generated_engine() {
  static GeneratedEngine e;
  return e;
}

// The unread count over a million messages and its signal.
void BM_update_badge_1M(benchmark::State& state) {
  ostrakon::testing::session_bus();
  auto& g = generated_engine();
  notify::NotifyDeps deps;
  ostrakon::testing::LogCapture log;
  for (auto _ : state) notify::update_badge(*g.engine, deps);
  if (log.count("badge:") != 0) state.SkipWithError("badge not sent");
  state.counters["unread"] = static_cast<double>(g.store->total_unread());
}
BENCHMARK(BM_update_badge_1M)->Unit(benchmark::kMillisecond);

// 512 events queued behind the engine lock, as a manual sync leaves them:
// new mail for four accounts among folder syncs, drained to dbusmock as
// four notifications and one badge refresh.
void BM_notify_burst_512(benchmark::State& state) {
  ostrakon::testing::session_bus();
  ostrakon::testing::NotificationServer server;
  auto& g = generated_engine();
  const std::string accounts[] = {kGenAccount, "ACCOUNT1", "ACCOUNT2", "ACCOUNT3"};
  for (int i = 1; i < 4; ++i) {
    if (!g.store->list_folders(AccountId(accounts[i])).empty()) continue;
    ostrakon::testing::add_account_with_folders(
        *g.store, accounts[i], "user" + std::to_string(i) + "@example.org", {SpecialUse::Inbox});
    g.store->set_account_label(AccountId(accounts[i]), "Ящик " + std::to_string(i));
  }
  ostrakon::testing::LogCapture log;
  for (auto _ : state) {
    state.PauseTiming();
    server.clear_calls();
    event::EventBus bus;
    auto events = bus.subscribe();
    for (size_t i = 0; i < event::EventBus::kCapacity; ++i) {
      if (i % 128 == 0) {
        bus.emit(event::NewMessages{AccountId(accounts[i / 128]), static_cast<uint32_t>(i + 1)});
      } else {
        bus.emit(event::FolderUpdated{AccountId(kGenAccount), FolderId(gen_folder_id(0))});
      }
    }
    // The burst's one refresh ends the run: the pump stops right after its
    // signal instead of waiting for more events.
    std::stop_source stop;
    notify::NotifyDeps deps{notify::Notifier(), [&] {
                              stop.request_stop();
                              return true;
                            }};
    state.ResumeTiming();
    notify::run_notify_pump(*g.engine, events, deps, stop.get_token());
    state.PauseTiming();
    if (server.notify_calls().size() != 4) state.SkipWithError("not four notifications");
    state.ResumeTiming();
  }
  if (log.count("badge:") != 0 || log.count("notify:") != 0) state.SkipWithError("warned");
}
BENCHMARK(BM_notify_burst_512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
