// Native new-mail notifications on the freedesktop notification server
// (libnotify), and the desktop id that ties them and the launcher badge to
// the application's .desktop entry.
#pragma once

#include <optional>
#include <string>

#include "linux/app_id.h"

namespace ostrakon::notify {

// The installed desktop file is kDesktopId + ".desktop": the application's
// one id, so a notification server and a dock find the entry the desktop
// knows.
inline constexpr const char* kDesktopId = linux_desktop::kAppId;
inline constexpr const char* kNotifyCategory = "email.arrived";
inline constexpr const char* kNewMailSound = "message-new-email";

// Shows notifications with no actions or callbacks, so no main loop has to run
// on the calling thread. Safe to call from any thread.
class Notifier {
 public:
  Notifier();

  // Shows one notification: summary `title` (not parsed as markup by
  // servers), text `body`, hints "desktop-entry" and "category"; silent adds
  // "suppress-sound", otherwise "sound-name" asks for the new-mail sound
  // (servers play nothing without it). Returns the server's or the bus's
  // error text when it could not be shown.
  std::optional<std::string> show(const std::string& title, const std::string& body,
                                  bool silent) const;
};

}  // namespace ostrakon::notify
