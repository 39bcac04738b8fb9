// Debian's headless chromium for browser checks: a fresh profile, no network
// beyond loopback, the page's DOM printed once it settled.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace ostrakon::testing {

constexpr const char* kChromium = "/usr/bin/chromium";

struct ChromiumRun {
  bool finished = false;  // exited by itself before the time limit
  int exit_code = -1;
  std::string dom;  // what --dump-dom printed
  std::string log;  // stderr
};

// Loads `url` with the given virtual-time budget (timers run ahead without
// real waiting) and returns the dumped DOM. A run that does not end within
// `limit` is killed and reported unfinished. Throws when chromium cannot be
// started at all (a missing browser fails the check, it never skips it).
ChromiumRun run_headless_chromium(const std::string& url, const std::filesystem::path& work_dir,
                                  std::chrono::milliseconds virtual_time,
                                  std::chrono::seconds limit);

}  // namespace ostrakon::testing
