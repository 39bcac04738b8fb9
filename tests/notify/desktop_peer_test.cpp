// Notifications and the launcher badge on a private session bus, seen by
// python-dbusmock's notification server and by a second connection that
// listens for the badge signal.
#include <gtest/gtest.h>

#include "notify/badge.h"
#include "notify/notifier.h"
#include "testing/session_bus.h"

namespace ostrakon::notify {
namespace {

// The id the install names the desktop file, the icon and the GApplication
// by: a dock matches the badge, and a server the notification, to that file.
constexpr const char* kInstalledId = "app.ostrakon.Ostrakon";

class Notifications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::session_bus();
    server_ = new testing::NotificationServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clear_calls(); }

  static testing::NotificationServer* server_;
};
testing::NotificationServer* Notifications::server_ = nullptr;

// The summary is plain text: markup characters of a label reach the server
// unchanged.
TEST_F(Notifications, TitleGoesUnchanged) {
  Notifier notifier;
  ASSERT_EQ(notifier.show("Dev <team> & co", "1 новое письмо", false), std::nullopt);
  const auto calls = server_->notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Dev <team> & co");
  EXPECT_EQ(calls[0].body, "1 новое письмо");
  // The entry the server ties the notification to is the installed desktop
  // file's, the application id without ".desktop".
  EXPECT_EQ(calls[0].hints.at("desktop-entry"), kInstalledId);
}

TEST(LauncherBadge, CountShownOrCleared) {
  testing::session_bus();
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  const std::pair<int64_t, const char*> cases[] = {
      {1, "<int64 1>, 'count-visible': <true>"},
      {1500, "<int64 1500>, 'count-visible': <true>"},
      {0, "<int64 0>, 'count-visible': <false>"},
      {-3, "<int64 0>, 'count-visible': <false>"},
  };
  for (const auto& [count, props] : cases) {
    SCOPED_TRACE(count);
    updates.clear();
    ASSERT_EQ(set_app_badge(count), std::nullopt);
    const auto got = updates.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string("('application://") + kInstalledId +
                          ".desktop', {'count': " + props + "})");
  }
}

// Without a notification server showing fails with the bus's reason, and the
// badge does not depend on it.
TEST(NoNotificationServer, ShowFailsBadgeStillSent) {
  testing::session_bus();
  ASSERT_FALSE(testing::session_bus().has_owner("org.freedesktop.Notifications"));
  testing::SignalRecorder updates(kLauncherEntryInterface, "Update");
  const auto error = Notifier().show("A", "1 новое письмо", false);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("org.freedesktop.Notifications"), std::string::npos) << *error;
  EXPECT_EQ(set_app_badge(7), std::nullopt);
  EXPECT_EQ(updates.wait_for(1).size(), 1u);
}

// Activated notification servers exit when idle and come back on the next
// call; a notifier that met the earlier instance reaches the new one.
TEST(NotificationServerRestart, NextShowReachesTheNewServer) {
  testing::session_bus();
  Notifier notifier;
  {
    testing::NotificationServer first;
    ASSERT_EQ(notifier.show("A", "1 новое письмо", false), std::nullopt);
    EXPECT_EQ(first.notify_calls().size(), 1u);
  }
  testing::NotificationServer second;
  ASSERT_EQ(notifier.show("B", "2 новых писем", true), std::nullopt);
  const auto calls = second.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "B");
}

}  // namespace
}  // namespace ostrakon::notify
