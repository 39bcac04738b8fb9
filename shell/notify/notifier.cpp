#include "notify/notifier.h"

#include <libnotify/notify.h>

#include <mutex>

namespace ostrakon::notify {

namespace {

// libnotify keeps one process-wide connection to the server.
std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

// libnotify's proxy follows the server's name only while someone iterates
// the main context it was made on; our callers run none. After the server
// restarts (activated servers exit when idle) the proxy still targets the
// old instance, so a server that is gone is looked up once more.
bool server_gone(const GError* error) {
  return error != nullptr && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

Notifier::Notifier() {
  std::lock_guard lock(library_mutex());
  if (!notify_is_initted()) notify_init("ostrakon");
}

std::optional<std::string> Notifier::show(const std::string& title, const std::string& body,
                                          bool silent) const {
  std::lock_guard lock(library_mutex());
  // A notification is bound to the proxy it was first shown through, so a
  // retry makes a new one.
  auto show_once = [&](GError** error) {
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(kDesktopId));
    notify_notification_set_category(n, kNotifyCategory);
    if (silent) {
      notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    } else {
      notify_notification_set_hint(n, "sound-name", g_variant_new_string(kNewMailSound));
    }
    const gboolean shown = notify_notification_show(n, error);
    g_object_unref(n);
    return shown;
  };
  GError* error = nullptr;
  gboolean ok = show_once(&error);
  if (!ok && server_gone(error)) {
    g_clear_error(&error);
    notify_uninit();
    notify_init("ostrakon");
    ok = show_once(&error);
  }
  if (ok && error == nullptr) return std::nullopt;
  std::string text = error != nullptr ? error->message : "notification not shown";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace ostrakon::notify
