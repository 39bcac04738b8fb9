// The start-up recompute of every conversation's aggregates runs after the
// engine lock is released: the commands (the conversation list above all)
// are served between its batches, and the interface hears once when it
// changed something.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "grouping/ingest.h"
#include "json/strict.h"
#include "store/store.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::app {
namespace {

using namespace std::chrono_literals;

// Bounds a wait that only a fault makes long; never a way to order threads.
constexpr auto kDeadline = 60s;

class CountingEmitter final : public Emitter {
 public:
  std::optional<std::string> emit(const std::string&, const std::string& json) override {
    std::lock_guard lk(mutex_);
    events_.push_back(json);
    changed_.notify_all();
    return std::nullopt;
  }
  // Waits until `json` arrived `n` times; false at the deadline.
  bool wait_for(const std::string& json, size_t n) {
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, kDeadline, [&] { return count_locked(json) >= n; });
  }
  size_t count(const std::string& json) {
    std::lock_guard lk(mutex_);
    return count_locked(json);
  }

 private:
  size_t count_locked(const std::string& json) const {
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), json));
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::string as_json(const event::CoreEvent& e) { return json::dump(event::to_json(e)); }

// Account "A" (nothing listens on its port) with conversations filed before
// the set knew its address: the start's walk rewrites every one of them.
void seed(const std::filesystem::path& data, size_t conversations) {
  auto store = testing::open_store_with_inbox(data / kDatabaseFile, "me@home.org");
  store->with_conn([](store::Conn& c) {
    c.exec_batch("UPDATE accounts SET imap_host = '127.0.0.1', imap_port = 1, smtp_port = 1");
  });
  for (size_t i = 0; i < conversations; ++i) {
    Message m;
    m.id = MessageId::generate();
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.message_id_header = "<" + m.id.text() + "@test>";
    m.from = {Address{std::nullopt, "peer" + std::to_string(i) + "@example.net"}};
    m.to = {Address{std::nullopt, "me@home.org"}, Address{std::nullopt, "x@example.net"}};
    m.subject = "hello";
    m.date = 1'700'000'000'000;
    grouping::ingest_message(*store, m, identity::SelfSet{}, 1'700'000'000'000);
  }
}

TEST(StartupWalk, RunsWithTheEngineLockFreeAndAnnouncesOnlyWhatChanged) {
  testing::TempDir dir;
  seed(dir.path(), core::kRecomputeBatch + 40);
  CountingEmitter emitter;
  auto started = start_app(dir.path(), std::make_shared<testing::MemorySecretStore>(), emitter);
  ASSERT_NE(started.app, nullptr) << started.error;
  App& app = *started.app;
  const auto reload = as_json(event::AccountsChanged{});
  // The start's own walk changed every conversation and said so.
  ASSERT_TRUE(emitter.wait_for(reload, 1));

  // A second start-up pass, parked between its first and second batch. An
  // alias no message names: the set differs from the first walk's, so this
  // one walks, and finds every conversation as it was.
  app.engine().lock()->store()->with_conn([](store::Conn& c) {
    c.execute("UPDATE accounts SET self_aliases_json = '[\"alias@home.org\"]'");
  });
  std::mutex m;
  std::condition_variable cv;
  bool parked = false, go = false, locked = false;
  std::thread task([&] {
    startup_task(app, {}, [&](size_t batch) {
      if (batch != 1) return;
      std::unique_lock lk(m);
      parked = true;
      cv.notify_all();
      cv.wait(lk, [&] { return go; });
    });
  });
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, kDeadline, [&] { return parked; }));
  }
  // A command while the walk waits: it gets the engine and its answer.
  std::thread command([&] {
    auto engine = app.engine().lock();
    const auto ids = engine->account_ids();
    std::lock_guard lk(m);
    locked = ids.size() == 1;
    cv.notify_all();
  });
  {
    std::unique_lock lk(m);
    EXPECT_TRUE(cv.wait_for(lk, kDeadline, [&] { return locked; }))
        << "the walk holds the engine lock";
    go = true;
    cv.notify_all();
  }
  command.join();
  task.join();

  // This walk found everything in place: nothing more reaches the interface
  // (the pump keeps the order, so a later marker shows it forwarded all).
  app.engine().lock()->events().emit(event::SettingsChanged{});
  ASSERT_TRUE(emitter.wait_for(as_json(event::SettingsChanged{}), 1));
  EXPECT_EQ(emitter.count(reload), 1u);
}

}  // namespace
}  // namespace ostrakon::app
