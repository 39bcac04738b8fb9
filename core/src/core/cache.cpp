// The cache operations. Rows record only each cached file's name; the file
// is that name's last component inside the attachment folder, wherever the
// process runs, and nothing outside the folder is ever measured or deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/core.h"
#include "log/log.h"
#include "reading/cache.h"
#include "runtime/blocking.h"

namespace ostrakon::core {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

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
  runtime::blocking([&] { store->clear_bodies_and_attachment_cache(); });
}

}  // namespace ostrakon::core
