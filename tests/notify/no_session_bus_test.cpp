// With no session bus at all, both desktop calls report why instead of
// failing silently or aborting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "notify/badge.h"
#include "notify/notifier.h"
#include "notify/pump.h"
#include "testing/temp_dir.h"
#include "tests/notify/support/pump_fixture.h"

namespace ostrakon::notify {
namespace {

// Before GLib looks for a bus: no address, no X11 to autolaunch one, and a
// runtime folder without a "bus" socket.
void no_bus() {
  static testing::TempDir runtime;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
}

TEST(NoSessionBus, BadgeAndNotificationReportTheReason) {
  no_bus();
  const auto badge = set_app_badge(3);
  ASSERT_TRUE(badge.has_value());
  EXPECT_FALSE(badge->empty());
  const auto shown = Notifier().show("A", "1 новое письмо", true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(shown->empty());
}

TEST(NoSessionBus, PumpWarnsAndGoesOn) {
  no_bus();
  test::EngineOnStore env;
  env.add_unread(1);
  testing::LogCapture log;
  auto pump = spawn_notify_pump(*env.engine, env.bus.subscribe(), {});
  ASSERT_TRUE(test::wait_for_log(log, "badge: set_badge_count failed: "));
  env.bus.emit(event::NewMessages{AccountId("A"), 2});
  ASSERT_TRUE(test::wait_for_log(log, "notify: failed to show native notification: "));
  ASSERT_TRUE(test::wait_for_log(log, "badge: set_badge_count failed: ", 2));
  env.bus.emit(event::FolderUpdated{AccountId("A"), FolderId("inbox")});
  EXPECT_TRUE(test::wait_for_log(log, "badge: set_badge_count failed: ", 3))
      << "the pump goes on after both failures";
}

}  // namespace
}  // namespace ostrakon::notify
