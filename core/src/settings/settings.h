// The application's whole configuration: sixteen fields kept as one JSON
// object, in the store under "app", in the interface and in the cloud vault.
// Written byte-stable (fixed key order, minimal escaping) so that equal
// records always give equal text; read strictly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"

namespace ostrakon::settings {

struct Settings {
  bool notifications_enabled = true;
  // Device-local: account ids whose new mail is notified; empty means all.
  std::vector<std::string> notify_accounts;
  bool sound = true;
  bool block_remote_images = true;
  // The engine checks no range and no choice list on any field: the
  // interface offers the choices.
  int64_t sync_months = 1;
  int64_t sync_interval_min = 5;
  int64_t send_delay_secs = 5;
  std::string theme = "system";
  std::string density = "cozy";
  std::string reading_size = "m";
  std::string accent = "indigo";
  bool show_preview = true;
  bool message_action_labels = true;
  // Device-local and stored only.
  bool encrypt_local_db = false;
  bool check_updates = true;
  std::vector<std::string> muted_addresses;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The JSON keys in declaration order: the order of the written object and
// of the array form.
inline constexpr std::string_view kSettingsKeys[] = {
    "notificationsEnabled", "notifyAccounts",  "sound",        "blockRemoteImages",
    "syncMonths",           "syncIntervalMin", "sendDelaySecs", "theme",
    "density",              "readingSize",     "accent",        "showPreview",
    "messageActionLabels",  "encryptLocalDb",  "checkUpdates",  "mutedAddresses"};

// The sixteen members as an in-memory object (the cloud merge works on it).
json::Ordered to_json_value(const Settings& s);
// Compact text: the keys in declaration order, texts in raw UTF-8 with only
// the quotation mark, the backslash and control characters escaped. Throws
// CoreError::Serialization for a text that is not valid UTF-8.
std::string to_json_text(const Settings& s);

// Object form (missing keys take their defaults, unknown keys are skipped,
// a key of the record given twice is refused) or array form (up to sixteen
// values in declaration order). null, fractions, exponents and integers
// outside the signed 64-bit range are refused. Throws json::Error.
Settings from_value(const json::Value& v);
Settings from_json_text(std::string_view text);
Settings from_json_value(const json::Ordered& v);

}  // namespace ostrakon::settings
