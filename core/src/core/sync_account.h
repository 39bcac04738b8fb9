// The results of the settings vault commands, as the interface reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/strict.h"

namespace ostrakon::core {

// What sync_pull, sync_push and sync_push_overwrite did.
struct SettingsSyncResult {
  // The vault version now remembered as shared (0 when skipped).
  int64_t version = 0;
  // The local settings were stored on the server.
  bool pushed = false;
  // The local settings were changed from a server copy.
  bool applied_remote = false;
  // "not_configured" or "not_linked" when nothing was done.
  std::optional<std::string> skipped_reason;

  friend bool operator==(const SettingsSyncResult&, const SettingsSyncResult&) = default;
};

// What sync_probe found.
struct SettingsSyncProbe {
  bool remote_exists = false;
  // The vault's settings and ours differ outside the device-local ones.
  bool differs = false;
  // 0 when there is no vault or the probe was skipped.
  int64_t remote_version = 0;

  friend bool operator==(const SettingsSyncProbe&, const SettingsSyncProbe&) = default;
};

// {"version", "pushed", "appliedRemote", "skippedReason"} in this order.
json::Ordered to_json(const SettingsSyncResult& r);
// {"remoteExists", "differs", "remoteVersion"} in this order.
json::Ordered to_json(const SettingsSyncProbe& p);

// The two reasons a vault command does nothing.
inline constexpr const char* kSkipNotConfigured = "not_configured";
inline constexpr const char* kSkipNotLinked = "not_linked";

}  // namespace ostrakon::core
