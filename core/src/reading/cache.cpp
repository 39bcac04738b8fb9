/*
 * Builds the names of cached attachments and does the file work behind them, from locating and
 * checking to writing, deleting and embedding as data URLs. Lookups are layered: cache_location
 * reduces a stored text to its last component, resolve_cached adds the regular-file test, and
 * resolve_valid_cache adds the size test. Lookups report trouble as an empty result, while
 * creating the folder and writing into it throw CoreError. ensure_cache_dir has to run before
 * write_cache_file, which does not create the folder.
 */
#include "reading/cache.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "error/core_error.h"
#include "text/base64.h"

namespace ostrakon::reading {

namespace fs = std::filesystem;

namespace {

// A negative c is how U8_NEXT marks a broken sequence, and it is refused before the property
// lookups. Digits cover three number categories, so a superscript two is kept as well.
bool kept_in_name(UChar32 c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Every character that is not kept becomes one "_"; so does each broken
// UTF-8 sequence, so the result is always valid UTF-8.
std::string clean_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // The name "a b/c.pdf" becomes "a_b_c.pdf", so no slash or NUL gets through.
    if (kept_in_name(c))
      out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    else
      out.push_back('_');
  }
  return out;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary (text is valid UTF-8).
std::string_view cut_utf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be cut off, and while it is a continuation byte the cut would
  // split a character. Two Cyrillic letters take four bytes; a limit of 3 moves end back to 2 and
  // keeps one whole letter.
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The last component of a stored location, as a path library reads it:
// trailing slashes and "." components do not count, ".." names nothing.
std::optional<std::string> last_component(std::string_view stored) {
  std::string_view last;
  size_t pos = 0;
  // The loop also runs with pos equal to the size, where the part is empty and ignored. "a/b/./"
  // therefore gives "b", while "a/.." ends on ".." and gives nothing.
  while (pos <= stored.size()) {
    auto slash = stored.find('/', pos);
    if (slash == std::string_view::npos) slash = stored.size();
    const auto part = stored.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  // The OS would read a NUL as the end of the name.
  if (last.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

CoreError write_error(int err) {
  return CoreError::invalid_argument("cache write: " + errno_text(err));
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::string cache_file_name(const AttachmentId& id, std::string_view name) {
  // The id in front keeps equal file names of different attachments apart.
  const std::string prefix = id.text() + "-";
  std::string cleaned = clean_name(name);
  if (prefix.size() + cleaned.size() <= kMaxCacheFileNameBytes) return prefix + cleaned;

  std::string_view extension;
  // Only the last dot counts, and not when it is the first character: a cut "x.tar.gz" keeps
  // ".gz", while a long name whose sole dot leads it is all stem.
  const auto dot = cleaned.rfind('.');
  if (dot != std::string::npos && dot > 0 && cleaned.size() - dot <= kMaxKeptExtensionBytes &&
      prefix.size() + cleaned.size() - dot <= kMaxCacheFileNameBytes)
    extension = std::string_view(cleaned).substr(dot);
  const auto stem = std::string_view(cleaned).substr(0, cleaned.size() - extension.size());
  // With a 27-byte prefix and ".pdf", the stem gets 200 - 27 - 4 = 169 bytes. The comparison comes
  // first because the unsigned subtraction would wrap instead of going negative.
  const size_t room = kMaxCacheFileNameBytes > prefix.size() + extension.size()
                          ? kMaxCacheFileNameBytes - prefix.size() - extension.size()
                          : 0;
  std::string full = prefix;
  full.append(cut_utf8(stem, room));
  full.append(extension);
  // This shortens the result only when the prefix alone exceeds the limit; otherwise the pieces
  // already fit.
  return std::string(cut_utf8(full, kMaxCacheFileNameBytes));
}

std::string cache_file_name_for(const AttachmentId& id,
                                const std::optional<std::string>& filename) {
  return cache_file_name(id, filename ? *filename : id.text() + ".bin");
}

fs::path preview_dir(const fs::path& cache_dir) { return cache_dir / kPreviewFolderName; }

std::optional<fs::path> cache_location(const fs::path& cache_dir, std::string_view stored) {
  const auto name = last_component(stored);
  if (!name) return std::nullopt;
  return cache_dir / *name;
}

std::optional<fs::path> resolve_cached(const fs::path& cache_dir, std::string_view stored) {
  auto path = cache_location(cache_dir, stored);
  if (!path) return std::nullopt;
  std::error_code ec;
  // With an error code, fs::status reports a failure as a file type that is not regular instead of
  // throwing, so missing and inaccessible paths end here too.
  if (!fs::is_regular_file(fs::status(*path, ec))) return std::nullopt;
  return path;
}

std::optional<fs::path> resolve_valid_cache(const fs::path& cache_dir, std::string_view stored,
                                            uint64_t expected_size) {
  auto path = resolve_cached(cache_dir, stored);
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  if (ec || size != expected_size) return std::nullopt;
  return path;
}

void ensure_cache_dir(const fs::path& cache_dir) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  // The second test of ec keeps an error raised by is_directory itself from being replaced by
  // not_a_directory.
  if (!ec && !fs::is_directory(cache_dir, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) throw CoreError::invalid_argument("cache dir: " + ec.message());
}

void write_cache_file(const fs::path& cache_dir, const std::string& file_name,
                      std::string_view bytes) {
  // Names come from cache_file_name, which leaves no separator in them;
  // this keeps a write inside the folder whatever a caller passes.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos)
    throw CoreError::invalid_argument("cache write: invalid file name");

  const auto final_path = cache_dir / file_name;
  // Built by appending: "." + std::string&& trips g++ 12's -Wrestrict at -O3.
  std::string temp_name = ".";
  temp_name.append(generate_ulid()).append(".part");
  const auto temp_path = cache_dir / temp_name;
  // The fresh ULID and O_EXCL keep two writers from sharing a temporary file. Staying in the same
  // folder lets rename replace the final name in one step.
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw write_error(errno);

  int err = 0;
  const char* data = bytes.data();
  size_t left = bytes.size();
  // write may accept fewer bytes than asked, so the loop advances by n. An interrupted call leaves
  // err at 0 and is repeated.
  while (left > 0 && err == 0) {
    const auto n = ::write(fd, data, left);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Local Sent copies have no server copy, so their files must survive a
  // power cut once they are in place.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed even after an earlier error, and the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp_path.c_str(), final_path.c_str()) != 0) err = errno;
  // err already holds the cause, since unlink may change errno. Failures after the open, rename
  // included, come through here and leave no final file from this call.
  if (err != 0) {
    ::unlink(temp_path.c_str());
    throw write_error(err);
  }
}

// Going through resolve_cached limits the deletion to a regular file directly under cache_dir, so
// a folder of that name stays.
void remove_cached(const fs::path& cache_dir, std::string_view stored) {
  if (auto path = resolve_cached(cache_dir, stored)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

sanitize::InlineMap build_inline_map(const fs::path& cache_dir,
                                     const std::vector<Attachment>& rows) {
  sanitize::InlineMap map;
  for (const auto& row : rows) {
    if (!row.content_id || !row.local_path) continue;
    const auto path = resolve_cached(cache_dir, *row.local_path);
    if (!path) continue;
    const auto bytes = read_whole(*path);
    if (!bytes) continue;
    // An image/png row whose file holds the bytes "abc" maps to "data:image/png;base64,YWJj".
    map[*row.content_id] = "data:" + row.mime_type + ";base64," + text::base64_encode(*bytes);
  }
  return map;
}

}  // namespace ostrakon::reading
