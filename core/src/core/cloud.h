// What the engine needs to present this computer to the account server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.h"

namespace ostrakon::core {

// The device name from the HOSTNAME variable's value (when set and valid
// UTF-8, used unchanged, even empty), else the host name trimmed (when valid
// UTF-8 and not empty), else "ostrakon".
std::string device_name_from(const std::optional<std::string>& env_hostname,
                             const std::optional<std::string>& host_name);

// This computer: HOSTNAME, else gethostname(2) (what the `hostname` command
// prints, without running a program found on PATH); no device id yet.
cloud::DeviceInfo device_info(std::string_view platform);

}  // namespace ostrakon::core
