/*
 * Turns an attachment's own name into a single path component and copies the file under it. The
 * name goes through export_file_name first; copy_into_dir_unique then asks numbered_name for one
 * candidate after another until an exclusive create succeeds. It joins the name to the folder as
 * given and does no cleaning itself. Failed system calls leave as ExportError with the errno as
 * its code.
 */
#include "reading/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "identity/normalize.h"
#include "runtime/fd.h"

namespace ostrakon::reading {
namespace {

using runtime::Fd;

constexpr size_t kCopyChunk = 1 << 16;

[[noreturn]] void throw_errno(int err) {
  throw ExportError(std::error_code(err, std::generic_category()), std::strerror(err));
}

// Keeps at most `max` bytes of `s` without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte dropped. While it is a continuation byte the cut would fall inside a
  // character, so it moves back to the lead byte: "aé" is 61 C3 A9, and with max = 2 the end goes
  // from 2 to 1, leaving "a".
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// 0 on success, otherwise the errno of the failing read or write.
int copy_all(int in, int out) {
  std::string buf(kCopyChunk, '\0');
  for (;;) {
    ssize_t got = ::read(in, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    // A write may take fewer bytes than asked, so it resumes at `done` until the whole chunk is
    // out.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buf.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace

std::string export_file_name(const std::optional<std::string>& name) {
  std::string cleaned;
  const std::string& in = name ? *name : cleaned;
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(in[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  std::string_view v = identity::trim_white_space(out);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  // Dropping the dots can uncover a blank: "report ." becomes "report " and then "report".
  v = identity::trim_white_space(v);
  if (v.find_first_not_of('.') == std::string_view::npos) return "attachment";
  return std::string(v);
}

std::string numbered_name(std::string_view name, uint32_t n) {
  std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  std::string_view stem = name, ext;
  size_t dot = name.rfind('.');
  // A dot at position 0 starts no extension: for n = 1, ".profile" gives ".profile (1)" but
  // "a.tar.gz" gives "a.tar (1).gz".
  if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  if (stem.size() + suffix.size() + ext.size() > kMaxFileName) {
    // A long name keeps its extension, so the copy still opens with the
    // right program, unless the extension alone leaves no room.
    if (ext.size() + suffix.size() >= kMaxFileName) {
      stem = name;
      ext = {};
    }
    // For a 300-byte name ending in ".pdf" and n = 12, the suffix takes 5 bytes and the extension
    // 4, which leaves 246 for the stem.
    stem = cut_utf8(stem, kMaxFileName - suffix.size() - ext.size());
  }
  return std::string(stem) + suffix + std::string(ext);
}

std::filesystem::path copy_into_dir_unique(const std::filesystem::path& source,
                                           const std::filesystem::path& dir,
                                           const std::string& name) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_errno(errno);
  for (uint32_t n = 0; n <= kMaxNumberedCopies; ++n) {
    std::filesystem::path target = dir / numbered_name(name, n);
    // The exclusive create is the existence check: a file that appears
    // between two attempts is never overwritten.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      throw_errno(errno);
    }
    int err = copy_all(in.get(), out.get());
    // release() keeps the destructor from closing the descriptor again. The result of close counts
    // because some file systems report a failed write only there.
    if (err == 0 && ::close(out.release()) != 0) err = errno;
    if (err != 0) {
      ::unlink(target.c_str());
      throw_errno(err);
    }
    return target;
  }
  throw ExportError(std::make_error_code(std::errc::file_exists), "no free name for " + name);
}

}  // namespace ostrakon::reading
