// The engine's set-up for the window: what start_app refuses, and the event
// pump that forwards engine events to the interface.
#include "app/account_url.h"
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "json/strict.h"
#include "store/sqlite.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::app {
namespace {

// Starts real applications on temporary data folders and judges them by the returned error text,
// the captured log, the loop registry and what the emitter receives. Events emitted on the engine
// pass through the event channel to a pump thread, which calls this emitter; its mutex and
// condition variable let the test thread wait for them. Start-up work also runs in the background,
// so tests poll with a limit instead of assuming it is done when start_app returns. Destroying the
// app ends the pump, which is why several tests reset it before their final counts.
class RecordingEmitter final : public Emitter {
 public:
  // Left unset, emit reports success. The pump thread reads it, so set it before start_app.
  std::optional<std::string> failure;

  std::optional<std::string> emit(const std::string& name, const std::string& json) override {
    std::lock_guard lk(mutex_);
    // Recorded before the failure is returned, so a failed emit still counts as an arrival in
    // wait_for.
    events_.emplace_back(name, json);
    changed_.notify_all();
    return failure;
  }
  // Waits until `n` events arrived (or 60 s) and returns them.
  std::vector<std::pair<std::string, std::string>> wait_for(size_t n) {
    // The predicate also covers events that came before the call, and wait_for(0) returns at once
    // with what is there. After a timeout the list is shorter than `n`, so callers check its size.
    // The result is a copy made under the lock, because the pump may still be appending.
    std::unique_lock lk(mutex_);
    changed_.wait_for(lk, std::chrono::seconds(60), [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Makes a new store per call, so two applications in one test share the data folder and nothing
// else.
std::shared_ptr<SecretStore> secrets() { return std::make_shared<testing::MemorySecretStore>(); }

TEST(StartApp, RefusesWithTheDialogText) {
  testing::TempDir dir;
  RecordingEmitter emitter;
  struct Case {
    const char* what;
    // Run inside the loop rather than while the table is built, so a case touches the disk just
    // before its own start.
    std::function<std::filesystem::path()> prepare;
    std::string error_suffix;
  };
  const Case cases[] = {
      {"the store path is a folder",
       [&] {
         // A directory already holds the database's name, so the folder itself is fine but the
         // file cannot be opened.
         auto d = dir.path() / "folder-store";
         std::filesystem::create_directories(d / kDatabaseFile);
         return d;
       },
       ""},
      {"the data folder cannot be made",
       [&] {
         // The temporary stream closes at the end of the statement, leaving a regular file where
         // the data path needs a parent directory.
         std::ofstream(dir.path() / "plain-file") << "x";
         return dir.path() / "plain-file" / "data";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = c.prepare();
    auto started = start_app(data, secrets(), emitter);
    EXPECT_EQ(started.app, nullptr);
    // Only the beginning is compared, since the rest is the underlying error's own wording. rfind
    // with position 0 is a starts-with test.
    std::string prefix = "Не удалось открыть базу данных " + (data / kDatabaseFile).string() + ": ";
    EXPECT_EQ(started.error.rfind(prefix, 0), 0u) << started.error;
  }
}

TEST(StartApp, ASecondInstanceOnOneDataFolderIsRefusedUntilTheFirstEnds) {
  testing::TempDir dir;
  RecordingEmitter emitter;
  auto first = start_app(dir.path(), secrets(), emitter);
  ASSERT_NE(first.app, nullptr) << first.error;
  auto second = start_app(dir.path(), secrets(), emitter);
  EXPECT_EQ(second.app, nullptr);
  EXPECT_EQ(second.error, "Не удалось открыть базу данных " +
                              (dir.path() / kDatabaseFile).string() +
                              ": database error: in use by another running instance");
  // Destroying the first application must give up its claim on the database; otherwise the third
  // start would fail just as the second did.
  first.app.reset();
  auto third = start_app(dir.path(), secrets(), emitter);
  EXPECT_NE(third.app, nullptr) << third.error;
}

TEST(StartApp, EngineEventsReachTheInterfaceUnchangedAndInOrder) {
  testing::TempDir dir;
  RecordingEmitter emitter;
  auto started = start_app(dir.path(), secrets(), emitter);
  ASSERT_NE(started.app, nullptr) << started.error;
  EXPECT_EQ(started.app->engine().lock()->attachments_dir(), dir.path() / kAttachmentsDir);
  const std::vector<event::CoreEvent> sent = {
      event::NewMessages{AccountId("a1"), 3},
      event::AccountsChanged{},
      event::Error{"Ящик x перестал получать обновления: y"},
      event::SettingsChanged{},
  };
  {
    // The handle keeps the engine locked, so the braces drop it before the wait below.
    auto engine = started.app->engine().lock();
    for (const auto& e : sent) engine->events().emit(e);
  }
  auto got = emitter.wait_for(sent.size());
  // Stops here after a timeout, as the loop below indexes `got` by the length of `sent`.
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].first, "core://event");
    EXPECT_EQ(got[i].second, json::dump(event::to_json(sent[i])));
  }
}

TEST(StartApp, AFailingEmitIsLoggedAndThePumpGoesOn) {
  testing::TempDir dir;
  testing::LogCapture log;
  RecordingEmitter emitter;
  emitter.failure = "window gone";
  auto started = start_app(dir.path(), secrets(), emitter);
  ASSERT_NE(started.app, nullptr) << started.error;
  {
    auto engine = started.app->engine().lock();
    engine->events().emit(event::AccountsChanged{});
    engine->events().emit(event::SettingsChanged{});
  }
  EXPECT_EQ(emitter.wait_for(2).size(), 2u);
  // The emitter wakes wait_for before its failure gets back to the pump, so the second log line
  // may not be written yet. Ending the application finishes the pump and makes the count final.
  started.app.reset();
  EXPECT_EQ(log.count("event-pump: emit core://event не удался: window gone"), 2u);
}

// One event sits in the blocked emitter while 599 more are sent. The channel keeps the newest
// kCapacity of them, so the emitter ends with 1 + kCapacity calls and the single warning gives 599
// - kCapacity as the loss.
TEST(StartApp, AStalledInterfaceLosesTheOldestEventsWithOneWarning) {
  testing::TempDir dir;
  testing::LogCapture log;
  // The first emit blocks until the engine has sent far more than the
  // channel holds.
  class Stalling final : public Emitter {
   public:
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    size_t count = 0;
    std::optional<std::string> emit(const std::string&, const std::string&) override {
      std::unique_lock lk(m);
      ++count;
      // Waiting releases the mutex, so the test can read `count` during the stall. Once `go` is
      // set, later calls pass straight through.
      cv.wait(lk, [&] { return go; });
      cv.notify_all();
      return std::nullopt;
    }
  } emitter;
  auto started = start_app(dir.path(), secrets(), emitter);
  ASSERT_NE(started.app, nullptr) << started.error;
  // Must exceed 1 + kCapacity: otherwise nothing is lost and the unsigned subtraction in the
  // expected warning can wrap.
  const size_t total = 600;
  {
    auto engine = started.app->engine().lock();
    engine->events().emit(event::AccountsChanged{});
    // Let the pump take the first one and stall in the emitter.
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lk(emitter.m);
        // The burst must not begin before the first event has left the channel. If it were still
        // queued, it would take a slot or be dropped itself, and the expected numbers would be off
        // by one.
        if (emitter.count == 1) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (size_t i = 1; i < total; ++i)
      engine->events().emit(event::NewMessages{AccountId("a"), static_cast<uint32_t>(i)});
  }
  {
    std::lock_guard lk(emitter.m);
    // Set under the mutex so that the change cannot fall between the emitter's check of `go` and
    // its going to sleep, which would lose the wake-up.
    emitter.go = true;
  }
  emitter.cv.notify_all();
  const size_t kept = event::EventBus::kCapacity;
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard lk(emitter.m);
      if (emitter.count >= 1 + kept) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With the pump ended, `count` can be read without the mutex and no late event can change it.
  started.app.reset();
  EXPECT_EQ(emitter.count, 1 + kept);
  EXPECT_EQ(log.count("event-pump: пропущено " + std::to_string(total - 1 - kept) +
                      " событий ядра (отставание)"),
            1u);
}

// Accounts on a port nothing listens on: their loops start and back off.
void put_accounts(const std::filesystem::path& data,
                  const std::vector<std::pair<std::string, int64_t>>& ids) {
  // The store is closed on return, which leaves the database free for start_app to open.
  auto store = store::Store::open((data / kDatabaseFile).string());
  for (const auto& [id, created] : ids) {
    Account a;
    a.id = AccountId(id);
    a.email = id + "@home.org";
    a.imap.host = a.smtp.host = "127.0.0.1";
    a.imap.port = 1;
    a.secret_ref = secret_ref_for(a.id);
    // The creation time is what the start-up order is judged by, so callers pass distinct values.
    a.created_at = a.updated_at = created;
    store->upsert_account(a);
  }
}

TEST(StartupTask, StartsOneLoopPerAccountOldestFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> accounts;
    std::vector<std::string> expected;
  };
  // The three accounts are inserted as M, O, N and sort by id as M, N, O. Only ordering by
  // creation time (100, 200, 300) gives O, M, N, so neither other order can pass by chance.
  const Case cases[] = {
      {"no accounts", {}, {}},
      {"three", {{"M", 200}, {"O", 100}, {"N", 300}}, {"O", "M", "N"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::LogCapture log;
    put_accounts(dir.path(), c.accounts);
    // Declared before `started` and therefore destroyed after it: the pump may call the emitter
    // until the application is gone.
    RecordingEmitter emitter;
    auto started = start_app(dir.path(), secrets(), emitter);
    ASSERT_NE(started.app, nullptr) << started.error;
    for (const auto& id : c.expected) {
      // Loops are registered in the background, so this polls for up to 5 s (500 times 10 ms) per
      // account.
      for (int i = 0; i < 500 && !started.app->registry().registered(AccountId(id)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(started.app->registry().registered(AccountId(id))) << id;
    }
    // The list the task works from, read again.
    auto ids = startup_task(*started.app);
    // An empty result would mean the list could not be read, which differs from a list with no
    // accounts.
    ASSERT_TRUE(ids);
    std::vector<std::string> texts;
    for (const auto& id : *ids) texts.push_back(id.text());
    EXPECT_EQ(texts, c.expected);
    EXPECT_EQ(log.count("startup:"), 0u);
  }
}

TEST(StartupTask, AnUnreadableAccountListStartsNoLoop) {
  testing::TempDir dir;
  testing::LogCapture log;
  put_accounts(dir.path(), {{"A", 1}});
  {
    auto store = store::Store::open((dir.path() / kDatabaseFile).string());
    // Writes the value by raw SQL, below the typed account interface, so that reading the row back
    // fails.
    store->with_conn(
        [](store::Conn& c) { c.execute("UPDATE accounts SET imap_security = 'carrier-pigeon'"); });
  }
  RecordingEmitter emitter;
  auto started = start_app(dir.path(), secrets(), emitter);
  ASSERT_NE(started.app, nullptr) << started.error;
  for (int i = 0; i < 500 && log.count("startup: не прочитать список аккаунтов (") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.count("startup: не прочитать список аккаунтов ("), 1u);
  // The end of the same log line. The two halves are matched separately because the error text
  // between them is not fixed.
  EXPECT_EQ(log.count(") — синк не стартует"), 1u);
  EXPECT_FALSE(started.app->registry().registered(AccountId("A")));
  started.app.reset();
  // The pump has ended, so this immediate snapshot is final: the failure is logged but not sent to
  // the interface.
  EXPECT_EQ(emitter.wait_for(0).size(), 0u);
}

TEST(StartApp, TheNotificationPumpStartsOnACompleteAppWithItsOwnReceiver) {
  testing::TempDir dir;
  put_accounts(dir.path(), {{"A", 1}});
  RecordingEmitter emitter;
  std::mutex m;
  std::condition_variable cv;
  // Both start at the failing value, so a callback that is never called cannot pass the test.
  bool engine_reached = false, loop_already_running = true;
  std::vector<std::string> heard;
  auto started = start_app(dir.path(), secrets(), emitter, [&](App& app, event::Receiver events) {
    // The engine answers at once, and the start-up task has not run.
    engine_reached = !app.engine().lock()->account_ids().empty();
    loop_already_running = app.registry().registered(AccountId("A"));
    // The receiver moves into the thread, which becomes its sole user. The lambda refers to `m`,
    // `cv` and `heard`, so these are declared before `started` and outlive the thread.
    return std::jthread([&, events = std::move(events)](std::stop_token stop) mutable {
      while (!stop.stop_requested()) {
        // The short timeout brings the loop back to the stop token; an unlimited wait could keep
        // the thread from being joined.
        auto got = events.recv_for(std::chrono::milliseconds(50));
        if (!got) continue;
        if (auto* e = std::get_if<event::CoreEvent>(&*got)) {
          std::lock_guard lk(m);
          heard.push_back(json::dump(event::to_json(*e)));
          cv.notify_all();
        }
      }
    });
  });
  ASSERT_NE(started.app, nullptr) << started.error;
  EXPECT_TRUE(engine_reached);
  EXPECT_FALSE(loop_already_running);
  started.app->engine().lock()->events().emit(event::SettingsChanged{});
  const auto expected = json::dump(event::to_json(event::SettingsChanged{}));
  {
    std::unique_lock lk(m);
    // Searches instead of comparing the whole list, since start-up may put events of its own
    // before the expected one.
    cv.wait_for(lk, std::chrono::seconds(60),
                [&] { return std::find(heard.begin(), heard.end(), expected) != heard.end(); });
    EXPECT_NE(std::find(heard.begin(), heard.end(), expected), heard.end());
  }
  // The interface hears it too, through the other receiver.
  bool forwarded = false;
  for (const auto& [name, json] : emitter.wait_for(1)) forwarded |= json == expected;
  // wait_for(1) may return on some other event alone, so the growing list is read again for up to
  // 60 s (3000 times 20 ms).
  for (int i = 0; i < 3000 && !forwarded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [name, json] : emitter.wait_for(1)) forwarded |= json == expected;
  }
  EXPECT_TRUE(forwarded);
  started.app.reset();  // stops the pump first, then the rest
}

}  // namespace
}  // namespace ostrakon::app

namespace ostrakon::app {
namespace {

// Only a build with the test hooks reads the variable; any other keeps the
// address it was built with.
TEST(StartApp, OnlyATestHookBuildTakesTheAccountServerFromTheEnvironment) {
  ::setenv("OSTRAKON_TEST_ACCOUNT_URL", "https://localhost:4443", 1);
#ifdef OSTRAKON_TEST_HOOKS
  EXPECT_EQ(account_url(), "https://localhost:4443");
  ::setenv("OSTRAKON_TEST_ACCOUNT_URL", "", 1);
  // An empty variable yields no address at all, not an address that is an empty string.
  EXPECT_EQ(account_url(), std::nullopt);
#else
  const std::string built = kAccountUrl;
  EXPECT_EQ(account_url(), built.empty() ? std::nullopt : std::optional<std::string>(built));
#endif
  ::unsetenv("OSTRAKON_TEST_ACCOUNT_URL");
}

}  // namespace
}  // namespace ostrakon::app
