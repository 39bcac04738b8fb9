/*
 * Works out the application's folders from the environment and creates missing directories for
 * their owner alone.
 */
#include "linux/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace ostrakon::linux_desktop {

namespace {

std::filesystem::path base(const char* var, const char* under_home) {
  // An empty or relative value is passed over: XDG_CACHE_HOME=cache with HOME=/home/u gives
  // /home/u/.cache.
  if (const char* v = std::getenv(var); v && *v && std::filesystem::path(v).is_absolute()) return v;
  if (const char* home = std::getenv("HOME");
      home && *home && std::filesystem::path(home).is_absolute())
    return std::filesystem::path(home) / under_home;
  throw std::runtime_error(std::string("no absolute ") + var + " or HOME");
}

}  // namespace

Folders resolve_folders() {
  return {base("XDG_DATA_HOME", ".local/share") / kAppId, base("XDG_CACHE_HOME", ".cache") / kAppId,
          base("XDG_STATE_HOME", ".local/state") / kAppId};
}

void make_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so the walk up would not end there by itself.
    if (p == p.parent_path()) break;
  }
  // Outermost first, since mkdir makes one level at a time; directories already there keep their
  // mode.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
}

}  // namespace ostrakon::linux_desktop
