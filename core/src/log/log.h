// Logging set-up: RFC 3339 time, the level in brackets and the message, to
// standard output and, when a path is given, to a log file.
#pragma once

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

namespace ostrakon::log {

// The pattern every sink uses: "2026-12-15T20:55:12.345+00:00 [info] text".
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e%z [%l] %v";

// Installs the default logger; safe to call more than once (the last wins).
void init(const std::optional<std::string>& log_file = std::nullopt);

}  // namespace ostrakon::log
