// The unread badge on the application's launcher entry: the Unity
// LauncherEntry signal that Linux docks and task bars listen to, the
// counterpart of a dock tile's badge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrakon::notify {

inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherEntryPath = "/com/canonical/unity/launcherentry/ostrakon";

// "application://" + kDesktopId + ".desktop": the entry the signal is about.
std::string launcher_app_uri();

// Broadcasts Update(app_uri, {"count": x, "count-visible": b}) on the session
// bus: a count above 0 is shown, 0 or less sends 0 and hides the badge.
// Returns the bus's error text when the signal could not be sent.
std::optional<std::string> set_app_badge(int64_t count);

}  // namespace ostrakon::notify
