// The notification pump against a real engine on a store file, with
// python-dbusmock's notification server and a listener for the launcher
// badge on a private session bus.
#include "notify/pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "notify/badge.h"
#include "testing/session_bus.h"
#include "tests/notify/support/pump_fixture.h"

namespace ostrakon::notify {
namespace {

using test::badge_signal;
using namespace std::chrono_literals;

event::NewMessages new_mail(const std::string& account, uint32_t count) {
  return {AccountId(account), count};
}
event::FolderUpdated folder_synced() { return {AccountId("A"), FolderId("inbox")}; }

class PumpBase : public ::testing::Test {
 protected:
  void SetUp() override { testing::session_bus(); }
  void TearDown() override { pump_ = {}; }

  void start(NotifyDeps deps = {}) {
    pump_ = spawn_notify_pump(*env_.engine, env_.bus.subscribe(), std::move(deps));
  }
  void write_settings(const settings::Settings& s) { env_.store->update_settings(s); }

  test::EngineOnStore env_;
  std::jthread pump_;  // stopped before the engine goes
};

class Pump : public PumpBase {
 protected:
  static void SetUpTestSuite() {
    testing::session_bus();
    server_ = new testing::NotificationServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    PumpBase::SetUp();
    server_->clear_calls();
  }

  static testing::NotificationServer* server_;
};
testing::NotificationServer* Pump::server_ = nullptr;

TEST_F(Pump, BadgeStartsAtTheStoredCountAndFollowsCountChangingEvents) {
  env_.add_unread(2);
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1), std::vector{badge_signal(2)});

  const event::CoreEvent others[] = {
      event::SyncProgress{AccountId("A"), "INBOX", 1, 2},
      event::ConnectionState{AccountId("A"), true},
      event::AccountsChanged{},
      event::SettingsChanged{},
      event::Error{"ошибка"},
  };
  for (const auto& e : others) env_.bus.emit(e);
  EXPECT_EQ(updates.settle(400ms).size(), 1u) << "only count-changing events refresh";

  env_.add_unread(1, "late");
  env_.bus.emit(folder_synced());
  EXPECT_EQ(updates.wait_for(2).back(), badge_signal(3));

  for (const char* id : {"m0", "m1", "late0"})
    env_.store->set_message_flags(MessageId(id), {Flag::Seen});
  env_.bus.emit(event::ActionApplied{ActionId("act"), true});
  EXPECT_EQ(updates.wait_for(3).back(), badge_signal(0));
  EXPECT_EQ(updates.settle(200ms).size(), 3u);
  EXPECT_EQ(server_->notify_calls().size(), 0u);
}

TEST_F(Pump, SettingsDecideWhetherAndHowNewMailIsShown) {
  struct Case {
    const char* name;
    bool enabled;
    std::vector<std::string> only;
    bool sound;
    bool shown;
  };
  const Case cases[] = {
      {"all accounts, sound", true, {}, true, true},
      {"all accounts, silent", true, {}, false, true},
      {"this account listed", true, {"B", "A"}, true, true},
      {"only another account", true, {"B"}, true, false},
      {"listed in another case", true, {"a"}, true, false},
      {"notifications off", false, {}, true, false},
  };
  env_.store->set_account_label(AccountId("A"), "Работа");
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1).size(), 1u);
  size_t signals = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s;
    s.notifications_enabled = c.enabled;
    s.notify_accounts = c.only;
    s.sound = c.sound;
    write_settings(s);
    server_->clear_calls();
    env_.bus.emit(new_mail("A", 3));
    // The refresh follows the notification, so the call is in by now.
    ASSERT_EQ(updates.wait_for(++signals).size(), signals) << "the badge is refreshed either way";
    const auto calls = server_->notify_calls();
    ASSERT_EQ(calls.size(), c.shown ? 1u : 0u);
    if (!c.shown) continue;
    EXPECT_EQ(calls[0].app_name, "ostrakon");
    EXPECT_EQ(calls[0].summary, "Работа");
    EXPECT_EQ(calls[0].body, "3 новых писем");
    std::map<std::string, std::string> hints = {{"desktop-entry", "app.ostrakon.Ostrakon"},
                                                {"category", "email.arrived"}};
    if (c.sound) {
      hints["sound-name"] = "message-new-email";
    } else {
      hints["suppress-sound"] = "true";
    }
    auto got = calls[0].hints;
    got.erase("sender-pid");  // libnotify's own
    EXPECT_EQ(got, hints);
  }
}

TEST_F(Pump, TitleIsTheLabelElseTheDisplayNameElseTheEmailElseTheId) {
  auto set_display_name = [&](const char* id, const char* name) {
    auto account = env_.store->get_account(AccountId(id));
    account.display_name = name;
    env_.store->upsert_account(account);
  };
  set_display_name("A", "Иван");
  env_.store->set_account_label(AccountId("A"), "Dev <team> & co");
  testing::add_account_with_folders(*env_.store, "B", "b@example.org", {SpecialUse::Inbox});
  set_display_name("B", " \u00A0 ");
  testing::add_account_with_folders(*env_.store, "C", "c@example.org", {SpecialUse::Inbox});
  set_display_name("C", "Пётр");
  testing::add_account_with_folders(*env_.store, "D", "d@example.org", {SpecialUse::Inbox});
  set_display_name("D", "Пётр");
  env_.store->remove_account(AccountId("D"));

  struct Case {
    const char* account;
    uint32_t count;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"A", 1, "Dev <team> & co", "1 новое письмо"},  // markup goes as plain text
      {"B", 2, "b@example.org", "2 новых писем"},
      {"C", 5, "Пётр", "5 новых писем"},
      {"D", 21, "D", "21 новых писем"},  // removed before its event
      {"A", 0, "Dev <team> & co", "0 новых писем"},
  };
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1).size(), 1u);
  size_t signals = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    server_->clear_calls();
    env_.bus.emit(new_mail(c.account, c.count));
    ASSERT_EQ(updates.wait_for(++signals).size(), signals);
    const auto calls = server_->notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, c.title);
    EXPECT_EQ(calls[0].body, c.body);
  }
}

TEST_F(Pump, UnreadableSettingsSkipTheNotificationButNotTheBadge) {
  env_.add_unread(1);
  env_.store->with_conn([](store::Conn& c) {
    c.execute("INSERT OR REPLACE INTO settings (key, value_json) VALUES ('app', '{\"sound\": ')");
  });
  testing::LogCapture log;
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1).size(), 1u);
  env_.bus.emit(new_mail("A", 1));
  EXPECT_EQ(updates.wait_for(2).back(), badge_signal(1));
  EXPECT_EQ(server_->notify_calls().size(), 0u);
  const auto warnings = log.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("notify: get_settings failed, skipping notification: "
                              "serialization error: ",
                              0),
            0u)
      << warnings[0];
}

TEST_F(Pump, UnreadableCountClearsTheBadgeWithoutALogLine) {
  env_.add_unread(2);
  testing::LogCapture log;
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1), std::vector{badge_signal(2)});
  // The count names this index: without it the query cannot run.
  env_.store->with_conn(
      [](store::Conn& c) { c.execute("DROP INDEX idx_messages_conversation_unread"); });
  env_.bus.emit(folder_synced());
  EXPECT_EQ(updates.wait_for(2).back(), badge_signal(0));
  EXPECT_TRUE(log.messages(spdlog::level::warn).empty());
}

// A manual sync holds the engine lock for its whole pass; what queues
// behind it is notified in order, with one count for the lot.
TEST_F(Pump, BurstBehindTheEngineLockNotifiesEachAndRefreshesOnce) {
  env_.add_unread(4);
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1).size(), 1u);
  testing::add_account_with_folders(*env_.store, "B", "b@example.org", {SpecialUse::Inbox});
  {
    auto held = env_.engine->lock();
    const std::pair<const char*, uint32_t> mail[] = {{"A", 1}, {"B", 2}, {"A", 3}, {"A", 4}};
    for (const auto& [account, count] : mail) {
      env_.bus.emit(new_mail(account, count));
      for (int i = 0; i < 10; ++i) env_.bus.emit(folder_synced());
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server_->notify_calls().size(), 0u) << "nothing is shown under a held lock";
  }
  EXPECT_EQ(updates.wait_for(2).back(), badge_signal(4));
  EXPECT_EQ(updates.settle(300ms).size(), 2u) << "one refresh for the whole burst";
  const auto calls = server_->notify_calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {{"a@example.org", "1 новое письмо"},
                                                          {"b@example.org", "2 новых писем"},
                                                          {"a@example.org", "3 новых писем"},
                                                          {"a@example.org", "4 новых писем"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].summary, expected[i].first) << i;
    EXPECT_EQ(calls[i].body, expected[i].second) << i;
  }
}

TEST_F(Pump, LagIsLoggedWithWhatWasLostAndRefreshes) {
  env_.add_unread(1);
  auto events = env_.bus.subscribe();
  for (size_t i = 0; i < event::EventBus::kCapacity + 88; ++i) env_.bus.emit(folder_synced());
  testing::LogCapture log;
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  pump_ = spawn_notify_pump(*env_.engine, std::move(events), {});
  ASSERT_EQ(updates.wait_for(2).size(), 2u);
  EXPECT_EQ(updates.settle(300ms).size(), 2u) << "the start and one refresh";
  EXPECT_EQ(log.messages(spdlog::level::warn),
            std::vector<std::string>{"notify: пропущено 88 событий ядра (отставание)"});
}

TEST_F(Pump, BadgeWaitsForAWindow) {
  env_.add_unread(3);
  std::atomic<bool> window{false};
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start({Notifier(), [&] { return window.load(); }});
  EXPECT_TRUE(updates.settle(300ms).empty());
  window = true;
  env_.bus.emit(folder_synced());
  EXPECT_EQ(updates.wait_for(1), std::vector{badge_signal(3)});
}

TEST_F(Pump, EndsWhenItsBusCloses) {
  std::optional<event::EventBus> bus{std::in_place};
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  auto pump = spawn_notify_pump(*env_.engine, bus->subscribe(), {});
  ASSERT_EQ(updates.wait_for(1).size(), 1u);
  bus->emit(folder_synced());
  ASSERT_EQ(updates.wait_for(2).size(), 2u);
  bus.reset();
  auto ended = std::async(std::launch::async, [&] { pump.join(); });
  EXPECT_EQ(ended.wait_for(60s), std::future_status::ready) << "the pump outlived its bus";
  if (ended.wait_for(0s) != std::future_status::ready) pump.request_stop();
}

// Runs after the suite above has stopped its server.
class PumpWithoutNotificationServer : public PumpBase {};

TEST_F(PumpWithoutNotificationServer, WarnsAndStillRefreshes) {
  ASSERT_FALSE(testing::session_bus().has_owner("org.freedesktop.Notifications"));
  env_.add_unread(1);
  testing::LogCapture log;
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  start();
  ASSERT_EQ(updates.wait_for(1).size(), 1u);
  env_.bus.emit(new_mail("A", 1));
  EXPECT_EQ(updates.wait_for(2).back(), badge_signal(1));
  const auto warnings = log.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("notify: failed to show native notification: ", 0), 0u)
      << warnings[0];
  EXPECT_NE(warnings[0].find("org.freedesktop.Notifications"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace ostrakon::notify
