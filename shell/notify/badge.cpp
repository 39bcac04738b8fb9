#include "notify/badge.h"

#include <gio/gio.h>

#include "notify/notifier.h"

namespace ostrakon::notify {

std::string launcher_app_uri() { return std::string("application://") + kDesktopId + ".desktop"; }

std::optional<std::string> set_app_badge(int64_t count) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
    return text;
  }
  const bool visible = count > 0;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(visible ? count : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(visible));
  const std::string uri = launcher_app_uri();
  bool ok = g_dbus_connection_emit_signal(bus, nullptr, kLauncherEntryPath, kLauncherEntryInterface,
                                          "Update", g_variant_new("(sa{sv})", uri.c_str(), &props),
                                          &error);
  // Sent before we return, so a badge change is never held back in the
  // connection's queue behind a thread that does not iterate its context.
  if (ok) ok = g_dbus_connection_flush_sync(bus, nullptr, &error);
  g_object_unref(bus);
  if (ok) return std::nullopt;
  std::string text = error != nullptr ? error->message : "signal not sent";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace ostrakon::notify
