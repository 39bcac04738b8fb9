#include "settings/settings.h"

#include "error/core_error.h"

namespace ostrakon::settings {

json::Ordered to_json_value(const Settings& s) {
  json::Ordered j = json::Ordered::object();
  j["notificationsEnabled"] = s.notifications_enabled;
  j["notifyAccounts"] = s.notify_accounts;
  j["sound"] = s.sound;
  j["blockRemoteImages"] = s.block_remote_images;
  j["syncMonths"] = s.sync_months;
  j["syncIntervalMin"] = s.sync_interval_min;
  j["sendDelaySecs"] = s.send_delay_secs;
  j["theme"] = s.theme;
  j["density"] = s.density;
  j["readingSize"] = s.reading_size;
  j["accent"] = s.accent;
  j["showPreview"] = s.show_preview;
  j["messageActionLabels"] = s.message_action_labels;
  j["encryptLocalDb"] = s.encrypt_local_db;
  j["checkUpdates"] = s.check_updates;
  j["mutedAddresses"] = s.muted_addresses;
  return j;
}

std::string to_json_text(const Settings& s) {
  // nlohmann's compact form is exactly ours: no spaces, UTF-8 kept, and
  // only '"', '\\' and control characters escaped (\b \f \n \r \t, else
  // \u00xx in lower-case hex). Its strict handler refuses invalid UTF-8
  // rather than writing text that could not be read back.
  try {
    return to_json_value(s).dump();
  } catch (const nlohmann::json::exception& e) {
    throw CoreError::serialization(e.what());
  }
}

Settings from_value(const json::Value& v) {
  json::Record r(v, "Settings",
                 {kSettingsKeys[0], kSettingsKeys[1], kSettingsKeys[2], kSettingsKeys[3],
                  kSettingsKeys[4], kSettingsKeys[5], kSettingsKeys[6], kSettingsKeys[7],
                  kSettingsKeys[8], kSettingsKeys[9], kSettingsKeys[10], kSettingsKeys[11],
                  kSettingsKeys[12], kSettingsKeys[13], kSettingsKeys[14], kSettingsKeys[15]},
                 0);
  Settings s;
  auto read = [&r](std::string_view key, auto& field, auto convert) {
    if (const json::Value* value = r.field(key)) field = convert(*value);
  };
  read("notificationsEnabled", s.notifications_enabled, json::as_bool);
  read("notifyAccounts", s.notify_accounts, json::as_string_list);
  read("sound", s.sound, json::as_bool);
  read("blockRemoteImages", s.block_remote_images, json::as_bool);
  read("syncMonths", s.sync_months, json::as_i64);
  read("syncIntervalMin", s.sync_interval_min, json::as_i64);
  read("sendDelaySecs", s.send_delay_secs, json::as_i64);
  read("theme", s.theme, json::as_string);
  read("density", s.density, json::as_string);
  read("readingSize", s.reading_size, json::as_string);
  read("accent", s.accent, json::as_string);
  read("showPreview", s.show_preview, json::as_bool);
  read("messageActionLabels", s.message_action_labels, json::as_bool);
  read("encryptLocalDb", s.encrypt_local_db, json::as_bool);
  read("checkUpdates", s.check_updates, json::as_bool);
  read("mutedAddresses", s.muted_addresses, json::as_string_list);
  return s;
}

Settings from_json_text(std::string_view text) { return from_value(json::parse(text)); }

Settings from_json_value(const json::Ordered& v) {
  // Through text so that one reader decides: a float the merge produced is
  // refused just like a float in the stored text.
  return from_json_text(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace ostrakon::settings
