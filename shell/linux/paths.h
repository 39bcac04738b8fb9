// The per-user folders of the desktop application, named by its app id
// under the XDG base directories.
#pragma once

#include <filesystem>
#include <string>

#include "linux/app_id.h"

namespace ostrakon::linux_desktop {

struct Folders {
  std::filesystem::path data;   // store, "attachments", the web view's storage
  std::filesystem::path cache;  // the web view's cache
  std::filesystem::path state;  // "ostrakon.log"
};

// $XDG_{DATA,CACHE,STATE}_HOME/<id>, falling back to $HOME/.local/share,
// $HOME/.cache and $HOME/.local/state. Relative values are ignored, as the
// base directory rules ask. Throws std::runtime_error when no absolute base
// is left for a folder.
Folders resolve_folders();

// Creates `dir` and its missing parents, each new one 0700; folders that
// exist keep their mode. Failures are left for the first use to report.
void make_private_dirs(const std::filesystem::path& dir);

}  // namespace ostrakon::linux_desktop
