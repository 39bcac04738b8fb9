// The account loops against a real Dovecot: IDLE delivering new mail end to
// end, wakes racing IDLE, the failure ladder, the ends of a loop (removed
// account, refused login), the attention banner cleared by the next good
// login, and a server that does not offer IDLE.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

#include "account_loops/registry.h"
#include "actions/local.h"
#include "actions/process.h"
#include "app/app.h"
#include "core/core.h"
#include "json/strict.h"
#include "testing/dovecot.h"
#include "testing/log_capture.h"
#include "testing/store_fixture.h"
#include "tests/account_loops/support/loop_fixture.h"

namespace ostrakon::account_loops {
namespace {

using namespace std::chrono_literals;
using testing::Dovecot;
using testing_support::account_on;
using testing_support::EventLog;
using testing_support::eventually;
using testing_support::RecordingSleeper;

const AccountId kAlice("A");
const AccountId kBob("B");

std::string idle_line(const std::string& id) {
  return "sync: аккаунт " + id + " синхронизирован, ухожу в IDLE на ";
}
std::string pass_line(const std::string& id) { return "sync: начинаю проход по аккаунту " + id; }
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Alice ("A", with her inbox row) and optionally Bob ("B", no folders yet)
// on one Dovecot, their passwords in a memory secret store.
class Loops : public ::testing::Test {
 protected:
  explicit Loops(testing::DovecotOptions options = {}) : server(std::move(options)) {}

  void SetUp() override {
    auto store =
        testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "alice@example.org");
    Account a = account_on("A", "alice@example.org", server.tls_port(), server.user(),
                           server.self_signed_sha256(), 1);
    store->upsert_account(a);
    store->upsert_account(account_on("B", "bob@example.org", server.tls_port(), server.other_user(),
                                     server.self_signed_sha256(), 2));
    secrets->set(secret_ref_for(kAlice), server.password());
    secrets->set(secret_ref_for(kBob), server.password());
    engine = std::make_unique<core::Engine>(core::Core::create(store, secrets));
    events = std::make_unique<EventLog>(engine->lock()->events());
  }

  std::shared_ptr<store::Store> store() { return engine->lock()->store(); }
  core::SyncHandle handle() { return engine->lock()->sync_handle(); }
  void wake(const AccountId& id) { engine->lock()->wake_account(id); }
  bool idles(const std::string& id, size_t times = 1) {
    return eventually([&] { return log.count(idle_line(id)) >= times; });
  }
  // IDLE then lasts half an hour: a wait that ends within a test's deadline
  // was ended by a wake or a stop, never by its own time-out.
  void idle_for_half_an_hour() {
    auto s = store()->get_settings();
    s.sync_interval_min = 30;
    store()->update_settings(s);
  }

  Dovecot server;
  testing::TempDir dir;
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
  std::unique_ptr<core::Engine> engine;
  std::unique_ptr<EventLog> events;
  testing::LogCapture log;
};

class Recording final : public app::Emitter {
 public:
  std::optional<std::string> emit(const std::string& name, const std::string& json) override {
    std::lock_guard lk(mutex_);
    if (name == "core://event") got_.push_back(json);
    return std::nullopt;
  }
  size_t count(const std::string& json) {
    std::lock_guard lk(mutex_);
    return std::count(got_.begin(), got_.end(), json);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> got_;
};

// The engine of the fixture is not used here: start_app opens the same file.
class EndToEnd : public Loops {
 protected:
  EndToEnd() : Loops(testing::DovecotOptions{"", 120, 1}) {}
};

TEST_F(EndToEnd, NewMailReachesTheInterfaceThroughIdleOnlyForItsAccount) {
  events.reset();
  engine.reset();
  Recording emitter;
  auto started = app::start_app(dir.path(), secrets, emitter);
  ASSERT_NE(started.app, nullptr) << started.error;
  // The default interval keeps IDLE for 300 s: only IDLE can bring the mail.
  ASSERT_TRUE(idles("A") && idles("B")) << server.log();
  EXPECT_NE(log.count("(слушаю \"INBOX\")"), 0u);

  const auto for_alice = json::dump(event::to_json(event::NewMessages{kAlice, 1}));
  const auto for_bob = json::dump(event::to_json(event::NewMessages{kBob, 1}));
  server.deliver("INBOX", testing::make_message("for alice"));
  ASSERT_TRUE(eventually([&] { return emitter.count(for_alice) == 1; }, 30s));
  auto app_store = started.app->engine().lock()->store();
  auto inbox = app_store->folder_by_special_use(kAlice, SpecialUse::Inbox);
  ASSERT_TRUE(inbox);
  EXPECT_EQ(app_store->count_messages_in_folder(kAlice, inbox->id), 1);
  EXPECT_EQ(emitter.count(for_bob), 0u);

  server.deliver("INBOX", testing::make_message("for bob"), server.other_user());
  EXPECT_TRUE(eventually([&] { return emitter.count(for_bob) == 1; }, 30s));
  EXPECT_EQ(emitter.count(for_alice), 1u);
}

// One cycle at a time, each on a thread of its own, so the end of its wait
// is observable. IDLE lasts half an hour: a cycle that ends within the
// deadline was ended by the wake.
TEST_F(Loops, WakesEndTheWaitAtOnceAndCountAsOne) {
  idle_for_half_an_hour();
  const auto h = handle();
  const auto wake = core::waker_for(*h.wakers, kAlice);
  std::stop_source stop;
  runtime::StopFd stop_fd(stop.get_token());
  // How the cycle ended; none when it still waited at the deadline (it is
  // then stopped, which ends the test's cycles).
  const auto cycle = [&]() -> std::optional<core::CycleEnd> {
    auto ended = std::async(std::launch::async, [&] {
      return h.run_sync_cycle(kAlice, now_ms(), false, *wake, stop_fd);
    });
    if (ended.wait_for(120s) == std::future_status::ready) return ended.get();
    stop.request_stop();
    ended.wait();
    return std::nullopt;
  };

  // Woken while the pass runs: the IDLE that follows ends at once.
  wake->notify();
  ASSERT_EQ(cycle(), core::CycleEnd::woken);

  // Woken during IDLE.
  std::jthread waker([&] {
    if (idles("A", 2)) wake->notify();
  });
  ASSERT_EQ(cycle(), core::CycleEnd::woken);
  waker.join();

  // Two wakes before the wait: one early end, then the next wait holds
  // until something else ends it (here the stop).
  wake->notify();
  wake->notify();
  ASSERT_EQ(cycle(), core::CycleEnd::woken);
  std::jthread stopper([&] {
    if (idles("A", 4)) {
      std::this_thread::sleep_for(1500ms);
      stop.request_stop();
    }
  });
  EXPECT_EQ(cycle(), core::CycleEnd::stopped);
  EXPECT_TRUE(events->errors().empty());
}

// A move whose undo hold ends while a pass runs: that pass leaves it held,
// and the wait after it ends at once instead of lasting the interval (half
// an hour here), so the next pass carries the move, with the read mark made
// before it, to the server.
TEST_F(Loops, AMoveWhoseHoldEndsDuringAPassGoesInTheNextPassAtOnce) {
  idle_for_half_an_hour();
  server.deliver("INBOX", testing::make_message("read, then archived"));
  const auto h = handle();
  const auto wake = core::waker_for(*h.wakers, kAlice);
  std::stop_source stop;
  runtime::StopFd stop_fd(stop.get_token());
  // How the cycle ended; none when it still waited at the deadline.
  const auto cycle = [&](int64_t now) -> std::optional<core::CycleEnd> {
    auto ended = std::async(std::launch::async,
                            [&] { return h.run_sync_cycle(kAlice, now, false, *wake, stop_fd); });
    if (ended.wait_for(120s) == std::future_status::ready) return ended.get();
    stop.request_stop();
    ended.wait();
    return std::nullopt;
  };
  wake->notify();  // the first wait ends at once: this pass only files the mail
  ASSERT_EQ(cycle(now_ms()), core::CycleEnd::woken);
  const auto s = store();
  const FolderId inbox = s->folder_by_special_use(kAlice, SpecialUse::Inbox)->id;
  const MessageId id = *s->find_message_by_uid(kAlice, inbox, 1);

  // Queued so that the hold ends 1 ms after the pass's start.
  const int64_t started = now_ms();
  const int64_t queued = started + 1 - actions::undo_hold_ends(0);
  const identity::SelfSet self{{"alice@example.org"}};
  actions::apply_flag(*s, h.events, self, kAlice, {id}, Flag::Seen, true, queued - 1);
  actions::apply_move_to_special(*s, h.events, self, kAlice, {id}, SpecialUse::Archive, queued);
  EXPECT_EQ(cycle(started), core::CycleEnd::timed_out);
  EXPECT_EQ(server.uids("Archive").size(), 0u);  // that pass left it to its undo

  wake->notify();  // the wait after the next pass would last the interval
  ASSERT_EQ(cycle(now_ms()), core::CycleEnd::woken);
  EXPECT_TRUE(s->pending_actions().empty());
  EXPECT_TRUE(server.uids("INBOX").empty());
  ASSERT_EQ(server.uids("Archive").size(), 1u);
  const std::string flags =
      server.doveadm({"fetch", "-u", server.user(), "flags", "mailbox", "Archive"});
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_TRUE(events->errors().empty());
}

TEST_F(Loops, FailuresBackOffToAMinuteAndASuccessStartsTheLadderAgain) {
  const uint16_t good = server.tls_port();
  auto point_at = [&](uint16_t port) {
    auto a = store()->get_account(kAlice);
    a.imap.port = port;
    store()->upsert_account(a);
  };
  point_at(testing_support::closed_port());
  RecordingSleeper sleeper;
  sleeper.on_sleep = [&](size_t n) {
    if (n == 3) point_at(good);  // the fourth pass succeeds
    return n < 10;
  };
  SchedulerRegistry registry(*engine, sleeper.sleeper());
  registry.spawn_account_loop(kAlice);
  ASSERT_TRUE(idles("A"));
  point_at(testing_support::closed_port());
  wake(kAlice);
  ASSERT_TRUE(eventually([&] { return sleeper.delays().size() == 10; }, 30s));
  EXPECT_EQ(sleeper.delays(),
            (std::vector<int64_t>{2000, 4000, 8000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  // The first failure of each run is only logged; every later one is told.
  EXPECT_TRUE(eventually([&] { return events->errors().size() == 8; }));
  for (const auto& e : events->errors())
    EXPECT_EQ(e.rfind("Не удалось обновить почту ящика alice@example.org: ", 0), 0u) << e;
  EXPECT_EQ(log.count("account A: sync cycle failed (attempt 7), retry in 60000ms: "), 1u);
}

TEST_F(Loops, ARemovedAccountEndsItsLoopQuietly) {
  SchedulerRegistry registry(*engine);
  registry.spawn_account_loop(kAlice);
  ASSERT_TRUE(idles("A"));
  store()->remove_account(kAlice);
  wake(kAlice);
  EXPECT_TRUE(eventually(
      [&] { return log.count("account A: not found (removed), stopping push loop") == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count(pass_line("A")), 2u);
  EXPECT_TRUE(events->errors().empty());
}

TEST_F(Loops, ARefusedLoginAsksForAttentionOnceAndTheNextGoodLoginClearsIt) {
  struct Case {
    const char* what;
    std::optional<std::string> password;
  };
  const Case cases[] = {{"a wrong password", "not-the-password"}, {"no password", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    const size_t before = events->all().size();
    if (c.password)
      secrets->set(secret_ref_for(kAlice), *c.password);
    else
      secrets->remove(secret_ref_for(kAlice));
    SchedulerRegistry registry(*engine);
    registry.spawn_account_loop(kAlice);
    ASSERT_TRUE(
        eventually([&] { return log.count("account A: auth error, stopping push loop: ") == 1; }));
    EXPECT_EQ(store()->get_account(kAlice).state, AccountState::Attention);
    std::this_thread::sleep_for(300ms);
    auto all = events->all();
    std::vector<event::CoreEvent> fresh(all.begin() + before, all.end());
    ASSERT_EQ(std::count_if(fresh.begin(), fresh.end(),
                            [](const auto& e) { return std::holds_alternative<event::Error>(e); }),
              1);
    EXPECT_EQ(events->errors().back(), "Аккаунт A: ошибка авторизации, требуется внимание");
    EXPECT_EQ(log.count(pass_line("A")), 1u);  // the loop ended

    // The account is fixed and its loop started again.
    secrets->set(secret_ref_for(kAlice), server.password());
    const size_t changed = events->count<event::AccountsChanged>();
    registry.spawn_account_loop(kAlice);
    ASSERT_TRUE(idles("A"));
    EXPECT_EQ(store()->get_account(kAlice).state, AccountState::Ok);
    EXPECT_EQ(events->count<event::AccountsChanged>(), changed + 1);
  }
  // A good login over an account that needs no attention announces nothing.
  log.clear();
  const size_t changed = events->count<event::AccountsChanged>();
  SchedulerRegistry registry(*engine);
  registry.spawn_account_loop(kAlice);
  ASSERT_TRUE(idles("A"));
  EXPECT_EQ(events->count<event::AccountsChanged>(), changed);
}

// IDLE lasts half an hour: a loop reaped within the deadline was ended by
// the stop.
TEST_F(Loops, AStopEndsALoopInIdleAtOnceAndNothingFollows) {
  idle_for_half_an_hour();
  SchedulerRegistry registry(*engine);
  registry.spawn_account_loop(kAlice);
  registry.spawn_account_loop(kBob);
  ASSERT_TRUE(idles("A") && idles("B"));
  const size_t before = events->all().size();
  registry.abort_account_loop(kAlice);
  EXPECT_FALSE(registry.registered(kAlice));
  EXPECT_TRUE(registry.registered(kBob));
  EXPECT_TRUE(eventually([&] { return registry.reaping() == 0; }, 120s));
  wake(kAlice);
  server.deliver("INBOX", testing::make_message("after the stop"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(events->all().size(), before);
  EXPECT_EQ(log.count(pass_line("A")), 1u);
}

// Dovecot answers IDLE even when it does not announce it; the loop must not
// rely on that.
class WithoutIdle : public Loops {
 protected:
  WithoutIdle() : Loops(testing::DovecotOptions{"IMAP4rev1", 120, 0}) {}
};

TEST_F(WithoutIdle, TheLoopWaitsOnItsHandlesAndPassesAgain) {
  SchedulerRegistry registry(*engine);
  registry.spawn_account_loop(kAlice);
  const std::string waiting = "sync: аккаунт A синхронизирован, сервер без IDLE — жду 300с";
  ASSERT_TRUE(eventually([&] { return log.count(waiting) == 1; }));
  wake(kAlice);
  EXPECT_TRUE(eventually([&] { return log.count(waiting) == 2; }));
  EXPECT_EQ(log.count(idle_line("A")), 0u);
  EXPECT_EQ(log.count("sync cycle failed"), 0u);
  EXPECT_TRUE(events->errors().empty());
}

}  // namespace
}  // namespace ostrakon::account_loops
