// The desktop application's log: every target's records at info level and
// above, to standard output and to a rotating file in the state folder.
#pragma once

#include <filesystem>

namespace ostrakon::linux_desktop {

// Time, the record's target in brackets, the message:
// "2026-12-15T20:55:12.345+00:00 [ostrakon_shell] startup: …".
inline constexpr const char* log_line_format = "%Y-%m-%dT%H:%M:%S.%e%z [%n] %v";

inline constexpr size_t kLogFileBytes = 10 * 1024 * 1024;
inline constexpr size_t kLogFiles = 3;

// `file` rotates at kLogFileBytes, keeping kLogFiles old ones. A file that
// cannot be opened leaves standard output alone (and says so there).
void init_logging(const std::filesystem::path& file);

}  // namespace ostrakon::linux_desktop
