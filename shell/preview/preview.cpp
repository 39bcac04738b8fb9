#include "preview/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "runtime/fd.h"
#include "text/ascii.h"

namespace ostrakon::preview {

namespace {

using runtime::Fd;

// How much of a file is looked at: enough for every magic number and for
// GIO's sniffing.
constexpr size_t kSniffBytes = 4096;

[[noreturn]] void fail(const std::string& reason) { throw PreviewError("preview-open: " + reason); }

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool is_executable_name(const std::filesystem::path& name) {
  static constexpr std::array<std::string_view, 16> kExtensions = {
      ".desktop", ".sh",  ".bash", ".py",  ".pl",  ".jar", ".appimage", ".exe",
      ".run",     ".bin", ".bat",  ".cmd", ".com", ".msi", ".rb",       ".ps1"};
  const std::string ext = text::ascii_lower(name.extension().string());
  for (const auto e : kExtensions) {
    if (ext == e) return true;
  }
  return false;
}

bool is_executable_content(std::string_view head) {
  if (head.substr(0, 2) == "#!") return true;
  if (head.substr(0, 4) ==
      "\x7f"
      "ELF")
    return true;
  if (head.substr(0, 2) == "MZ") return true;
  if (head.find("[Desktop Entry]") != std::string_view::npos) return true;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()),
                                     head.size(), &uncertain);
  static constexpr std::array<const char*, 8> kTypes = {
      "application/x-executable",        "application/x-sharedlib",
      "application/x-shellscript",       "application/x-desktop",
      "application/x-ms-dos-executable", "application/x-msdownload",
      "application/x-pie-executable",    "application/java-archive"};
  bool executable = false;
  for (const char* t : kTypes) {
    gchar* want = g_content_type_from_mime_type(t);
    if (want && g_content_type_is_a(type, want)) executable = true;
    g_free(want);
  }
  g_free(type);
  return executable;
}

std::filesystem::path make_preview_copy(const std::filesystem::path& cached,
                                        const std::filesystem::path& preview_dir) {
  std::error_code ec;
  std::filesystem::create_directories(preview_dir, ec);
  if (ec) fail(ec.message());
  ::chmod(preview_dir.c_str(), 0700);
  Fd in(::open(cached.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) fail(std::strerror(errno));
  const auto target = preview_dir / cached.filename();
  const auto tmp = preview_dir / (cached.filename().string() + ".part");
  ::unlink(tmp.c_str());
  {
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) fail(std::strerror(errno));
    std::array<char, 1 << 16> buf;
    for (;;) {
      const ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || !write_all(out.get(), buf.data(), static_cast<size_t>(n > 0 ? n : 0))) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmp.c_str());
        fail(reason);
      }
      if (n == 0) break;
    }
    // The umask may have narrowed the mode, never widened it; say it plainly.
    ::fchmod(out.get(), 0600);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(tmp.c_str());
    fail(reason);
  }
  return target;
}

void open_preview(const std::filesystem::path& cached, const std::filesystem::path& preview_dir) {
  std::string head(kSniffBytes, '\0');
  {
    Fd in(::open(cached.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) fail(std::strerror(errno));
    size_t have = 0;
    while (have < head.size()) {
      const ssize_t n = ::read(in.get(), head.data() + have, head.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(std::strerror(errno));
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    head.resize(have);
  }
  if (is_executable_content(head) || is_executable_name(cached.filename())) {
    fail(std::string(kRefusedText));
  }
  const auto copy = make_preview_copy(cached, preview_dir);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(copy.c_str(), nullptr, &error);
  if (!uri) {
    const std::string reason = error ? error->message : "cannot name the file";
    g_clear_error(&error);
    fail(reason);
  }
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    const std::string reason = error ? error->message : "no application opened the file";
    g_clear_error(&error);
    fail(reason);
  }
}

}  // namespace ostrakon::preview
