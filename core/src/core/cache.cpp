// The cache operations. Rows record only each cached file's name; the file
// is that name's last component inside the attachment folder, wherever the
// process runs, and nothing outside the folder is ever measured or deleted.
// The copies made for previews, in the folder's preview folder, are cache
// as well.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/core.h"
#include "log/log.h"
#include "reading/cache.h"
#include "runtime/blocking.h"

namespace ostrakon::core {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The copies handed to the opening program. No row records them, so they
// are found in their folder: every entry but a folder, a link itself and
// not what it points to.
std::vector<std::filesystem::path> preview_copies(const std::filesystem::path& cache_dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(reading::preview_dir(cache_dir), ec)) {
    std::error_code type_ec;
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) out.push_back(entry.path());
  }
  return out;
}

}  // namespace

uint64_t Core::cache_size_bytes() const {
  auto store = store_;
  const auto stored = runtime::blocking([&] { return store->local_attachment_paths(); });
  uint64_t files = 0;
  for (const auto& text : stored) {
    const auto path = reading::cache_location(attachments_dir_, text);
    struct stat st {};
    if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files += static_cast<uint64_t>(st.st_size);
  }
  for (const auto& path : preview_copies(attachments_dir_)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files += static_cast<uint64_t>(st.st_size);
  }
  const int64_t bodies = runtime::blocking([&] { return store->cached_bodies_bytes(); });
  return files + static_cast<uint64_t>(std::max<int64_t>(bodies, 0));
}

void Core::clear_cache() const {
  auto store = store_;
  const auto stored = runtime::blocking([&] { return store->local_attachment_paths(); });
  auto log = log::target("ostrakon_core::core");
  for (const auto& text : stored) {
    const auto path = reading::cache_location(attachments_dir_, text);
    if (!path) {
      log->warn("clear_cache: failed to remove attachment file {}: {}", text,
                "names no file in the attachment folder");
      continue;
    }
    // unlink, not a recursive remove: a row never names a folder, and a
    // link is removed itself, not what it points to.
    if (::unlink(path->c_str()) != 0) {
      const int err = errno;
      log->warn("clear_cache: failed to remove attachment file {}: {}", path->string(),
                errno_text(err));
    }
  }
  for (const auto& path : preview_copies(attachments_dir_)) {
    if (::unlink(path.c_str()) != 0) {
      const int err = errno;
      log->warn("clear_cache: failed to remove attachment file {}: {}", path.string(),
                errno_text(err));
    }
  }
  runtime::blocking([&] { store->clear_bodies_and_attachment_cache(); });
}

}  // namespace ostrakon::core
