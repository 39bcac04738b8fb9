// The event pump's forwarding rate, a wake during IDLE to the next pass,
// and a delivery on a real Dovecot to newMessages at the emitter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account_loops/registry.h"
#include "app/app.h"
#include "core/core.h"
#include "testing/dovecot.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace ostrakon;
using Clock = std::chrono::steady_clock;

// The pump's thread adds to the count while the benchmark thread polls it, so it is atomic.
// Relaxed order is enough, as the number guards no other data.
class Counting final : public app::Emitter {
 public:
  std::atomic<int64_t> count{0};
  std::optional<std::string> emit(const std::string&, const std::string&) override {
    count.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
};

// One pump for every round: its start, and its stop (which waits out the
// pump's receive timeout), are not the forwarding. Real time: the rate is
// how fast events reach the interface, not how busy the bench thread is.
void BM_event_pump_forward(benchmark::State& state) {
  constexpr int64_t kEvents = 100'000;
  event::EventBus bus;
  auto receiver = bus.subscribe();
  Counting emitter;
  // Declared last so that it is destroyed first: the jthread destructor requests a stop and joins
  // while the bus, the receiver and the emitter still exist.
  std::jthread pump(
      [&](std::stop_token stop) { app::event_pump(receiver, emitter, std::move(stop)); });
  // Runs on from round to round, because the emitter's count is never reset: the second round
  // sends events 100,000 to 199,999 and ends when the count reaches 200,000.
  int64_t sent = 0;
  for (auto _ : state) {
    const int64_t end = sent + kEvents;
    for (; sent < end; ++sent) {
      // Never more than half the channel ahead of the pump: nothing is lost.
      while (sent - emitter.count.load(std::memory_order_relaxed) >= 256) std::this_thread::yield();
      bus.emit(event::NewMessages{AccountId("A"), static_cast<uint32_t>(sent)});
    }
    while (emitter.count.load() < end) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_event_pump_forward)->Unit(benchmark::kMillisecond)->UseRealTime();

// Alice on a Dovecot, her loop running; `at_idle` counts the IDLE entries.
struct LoopOnDovecot {
  LoopOnDovecot() : server(testing::DovecotOptions{"", 120, 1}) {
    auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "alice@home.org");
    Account a = store->get_account(AccountId("A"));
    a.imap.host = a.smtp.host = "127.0.0.1";
    a.imap.port = server.tls_port();
    a.login = server.user();
    a.secret_ref = secret_ref_for(a.id);
    a.pinned_cert_sha256 = server.self_signed_sha256();
    store->upsert_account(a);
    auto secrets = std::make_shared<testing::MemorySecretStore>();
    secrets->set(a.secret_ref, server.password());
    engine = std::make_unique<core::Engine>(core::Core::create(store, secrets));
    // Subscribed before the loop is spawned, so no event of its first pass can come too early to
    // be received.
    receiver = std::make_unique<event::Receiver>(engine->lock()->events().subscribe());
    registry = std::make_unique<account_loops::SchedulerRegistry>(*engine);
    registry->spawn_account_loop(AccountId("A"));
  }
  size_t count(const std::string& text) const { return log.count(text); }
  // Polls the captured log every 100 µs for up to 30 seconds, so a time taken after it can run
  // over by about one sleep. Counts are cumulative since the fixture was built: callers raise n
  // from round to round, and a line already logged satisfies the wait at once.
  bool wait_count(const std::string& text, size_t n) const {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (count(text) < n) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  // Destroyed in reverse order: the registry with its running loop goes first, then the receiver
  // and the engine, and only then the store's directory and the server. The log is built first,
  // ahead of the server's start.
  testing::LogCapture log;
  testing::Dovecot server;
  testing::TempDir dir;
  std::unique_ptr<core::Engine> engine;
  std::unique_ptr<event::Receiver> receiver;
  std::unique_ptr<account_loops::SchedulerRegistry> registry;
};

const std::string kIdle = "sync: аккаунт A синхронизирован, ухожу в IDLE";
const std::string kPass = "sync: начинаю проход по аккаунту A";

void BM_wake_to_pass(benchmark::State& state) {
  LoopOnDovecot loop;
  // The loop goes idle once by itself after its first pass and again after each wake, so the third
  // round waits for three IDLE lines before it wakes the account.
  size_t idles = 1;
  for (auto _ : state) {
    if (!loop.wait_count(kIdle, idles)) return state.SkipWithError("loop not idle");
    // Taken before the wake, so that only a pass logged after this point can end the timing.
    const size_t passes = loop.count(kPass);
    const auto t0 = Clock::now();
    loop.engine->lock()->wake_account(AccountId("A"));
    if (!loop.wait_count(kPass, passes + 1)) return state.SkipWithError("no pass");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    ++idles;
  }
}
BENCHMARK(BM_wake_to_pass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_delivery_to_event(benchmark::State& state) {
  LoopOnDovecot loop;
  size_t idles = 1;
  for (auto _ : state) {
    if (!loop.wait_count(kIdle, idles)) return state.SkipWithError("loop not idle");
    // Drops events left from the first pass or the previous round: an old NewMessages would end
    // the timing at once.
    while (loop.receiver->try_recv()) {
    }
    const auto t0 = Clock::now();
    loop.server.deliver("INBOX", testing::make_message("bench"));
    bool seen = false;
    while (!seen && Clock::now() - t0 < std::chrono::seconds(30)) {
      // Short waits let the 30 second limit be checked even when nothing arrives.
      auto got = loop.receiver->recv_for(std::chrono::milliseconds(50));
      if (!got) continue;
      if (auto* e = std::get_if<event::CoreEvent>(&*got))
        seen = std::holds_alternative<event::NewMessages>(*e);
    }
    if (!seen) return state.SkipWithError("no newMessages");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    ++idles;
  }
}
BENCHMARK(BM_delivery_to_event)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
