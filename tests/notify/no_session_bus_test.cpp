// With no session bus at all, both desktop calls report why instead of
// failing silently or aborting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "notify/badge.h"
#include "notify/notifier.h"
#include "testing/temp_dir.h"

namespace ostrakon::notify {
namespace {

TEST(NoSessionBus, BadgeAndNotificationReportTheReason) {
  // Before GLib looks for a bus: no address, no X11 to autolaunch one, and a
  // runtime folder without a "bus" socket.
  testing::TempDir runtime;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto badge = set_app_badge(3);
  ASSERT_TRUE(badge.has_value());
  EXPECT_FALSE(badge->empty());
  const auto shown = Notifier().show("A", "1 новое письмо", true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(shown->empty());
}

}  // namespace
}  // namespace ostrakon::notify
