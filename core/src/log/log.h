// Logging set-up: RFC 3339 time, the level in brackets and the message, to
// standard output and, when a path is given, to a log file. Every logger
// (the default one and each module's target) writes through one shared sink,
// so init() and a test's capture reach all of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace ostrakon::log {

// The pattern every sink uses: "2026-12-15T20:55:12.345+00:00 [info] text".
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e%z [%l] %v";

// Installs the default logger; safe to call more than once (the last wins).
void init(const std::optional<std::string>& log_file = std::nullopt);

// The logger of one module, named after it ("ostrakon_core::core",
// "ostrakon_shell::commands"); created on first use, the same object
// afterwards. Records at info level and above are written.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// The sink all loggers write to; sinks added to it (a test's capture) see
// every record from then on.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink();

}  // namespace ostrakon::log
