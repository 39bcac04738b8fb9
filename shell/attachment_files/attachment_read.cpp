/*
 * Turns a picked path or file URL into a filesystem path and reads that file into memory as
 * base64, with a guessed media type and a JSON form for the interface. normalize_picked_path comes
 * first, its result goes to read_attachment, and to_json_text writes what that returns. No state
 * is kept between calls. Failures leave as AttachmentError, whose text starts with a fixed code
 * that the commands pass on.
 */
#include "attachment_files/attachment_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/strict.h"
#include "runtime/fd.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/charset.h"

namespace ostrakon::attachment_files {

namespace {

using runtime::Fd;

// Returns 0 to 15, or -1 for anything that is not a hex digit; percent_decode relies on the
// negative value to tell a broken escape from a zero digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = text::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The segment is still undecoded here, so the escaped spelling has to be matched as well; lowering
// it first covers "%2E".
bool is_dot(std::string_view seg) { return seg == "." || text::ascii_lower(seg) == "%2e"; }

// Two dots, each plain or escaped, give four spellings. Missing one would let it through to
// percent_decode, which would then put a live ".." into the finished path.
bool is_dot_dot(std::string_view seg) {
  const std::string s = text::ascii_lower(seg);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Escapes that are not two hex digits stay as written, as URL parsers
// leave them.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist: in "%41" at index 0 the test is 2 < 3 and passes, while a trailing
    // "%4" fails it and is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%4a" gives 4 * 16 + 10 = 74, the letter J. The result is a raw byte, so a UTF-8
        // character arrives as several escapes in a row.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Quotes the whole text as it was picked, not the part that failed. Callers go on as if the check
// had passed, so this must not return.
[[noreturn]] void bad_url(std::string_view text) {
  throw AttachmentError("attachment-bad-url: " + std::string(text));
}

// Callers pass strerror(errno) directly, so errno is read before another call can change it.
[[noreturn]] void read_error(const std::string& reason) {
  throw AttachmentError("attachment-read-error: " + reason);
}

}  // namespace

std::filesystem::path normalize_picked_path(std::string_view text) {
  if (text.empty()) return {};
  constexpr std::string_view kScheme = "file://";
  if (text.size() < kScheme.size() || text.substr(0, kScheme.size()) != kScheme) {
    return std::filesystem::path(std::string(text));
  }
  std::string_view rest = text.substr(kScheme.size());
  const size_t end = rest.find_first_of("?#");
  std::string_view before_query = rest.substr(0, end);
  const size_t slash = before_query.find('/');
  if (slash == std::string_view::npos) bad_url(text);  // no path
  const std::string host = text::ascii_lower(percent_decode(before_query.substr(0, slash)));
  if (!host.empty() && host != "localhost") bad_url(text);
  std::string_view raw_path = before_query.substr(slash);

  // Dot segments are resolved as a URL parser resolves them, before
  // decoding, so an escaped "%2F" never becomes a separator of its own.
  std::vector<std::string_view> segments;
  // Starts after the leading slash. For "/" alone this equals the length, which substr accepts,
  // and the single empty segment gives "/" again.
  size_t pos = 1;
  bool trailing_slash = false;
  for (;;) {
    const size_t next = raw_path.find('/', pos);
    std::string_view seg = raw_path.substr(pos, next == std::string_view::npos ? next : next - pos);
    const bool last = next == std::string_view::npos;
    if (is_dot_dot(seg)) {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end names a directory: "/a/b/.." becomes "/a/". In the middle it
      // leaves no slash of its own.
      trailing_slash = last;
    } else if (is_dot(seg)) {
      trailing_slash = last;
    } else {
      // Empty segments are kept, so "/a//b" keeps both slashes and "/a/" keeps its last one.
      segments.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    pos = next + 1;
  }
  // Each segment is decoded only now: "/a/b/../c%20d" has become the segments a and c%20d, and
  // gives "/a/c d".
  std::string path;
  for (const auto seg : segments) {
    path.push_back('/');
    path += percent_decode(seg);
  }
  if (path.empty() || trailing_slash) path.push_back('/');
  // Tested on the decoded text, since "%00" turns into a NUL only there.
  if (path.find('\0') != std::string::npos) bad_url(text);
  return std::filesystem::path(path);
}

// Goes by the name alone and never opens the file. The table is built once, on the first call; its
// keys must be lower case and without the dot, or the lookup below cannot match them.
std::string guess_mime(const std::filesystem::path& path) {
  static const std::unordered_map<std::string, std::string> kTypes = {
      {"7z", "application/x-7z-compressed"},
      {"aac", "audio/aac"},
      {"avi", "video/x-msvideo"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"bz2", "application/x-bzip2"},
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"eml", "message/rfc822"},
      {"epub", "application/epub+zip"},
      {"flac", "audio/flac"},
      {"gif", "image/gif"},
      {"gz", "application/gzip"},
      {"heic", "image/heic"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"ics", "text/calendar"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"key", "application/vnd.apple.keynote"},
      {"m4a", "audio/mp4"},
      {"md", "text/markdown"},
      {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"numbers", "application/vnd.apple.numbers"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"opus", "audio/opus"},
      {"otf", "font/otf"},
      {"pages", "application/vnd.apple.pages"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rar", "application/vnd.rar"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"tar", "application/x-tar"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"vcf", "text/vcard"},
      {"wav", "audio/wav"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "application/xml"},
      {"xz", "application/x-xz"},
      {"zip", "application/zip"},
  };
  // Only the last extension counts: "a.tar.gz" gives ".gz" and so application/gzip. A name such as
  // ".png" has no extension by the library's rule and falls to the default.
  const std::string ext = path.extension().string();
  if (ext.size() > 1) {
    auto it = kTypes.find(text::ascii_lower(std::string_view(ext).substr(1)));
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

// The head is dumped as an object, its brace removed and the last member appended by hand. For a
// three-byte "abc" the added text is ,"b64":"YWJj"} after the size. The comma is right only while
// the head has at least one member.
std::string to_json_text(const AttachmentRead& read) {
  // The base64 text is written straight into the JSON: it needs no escape,
  // and 70 MB of it through a JSON tree would be copied twice more.
  json::Ordered head;
  head["name"] = read.name;
  head["mime"] = read.mime;
  head["size"] = read.size;
  std::string out = json::dump(head);
  out.pop_back();  // the closing brace
  // The 10 is the fixed text around the base64: 8 characters before it and 2 after.
  out.reserve(out.size() + read.b64.size() + 10);
  out += ",\"b64\":\"";
  out += read.b64;
  out += "\"}";
  return out;
}

AttachmentRead read_attachment(const std::filesystem::path& path) {
  // Non-blocking so that opening a FIFO without a writer returns at once;
  // the descriptor is then checked before anything is read from it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) read_error(std::strerror(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks hold for the very file read below even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) read_error(std::strerror(errno));
  // Opening a directory read-only succeeds, so the usual system error text is supplied by hand.
  if (S_ISDIR(st.st_mode)) read_error(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) read_error("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxAttachmentBytes) {
    throw AttachmentError("attachment-too-large");
  }
  // One byte past the limit tells a file that grew since fstat.
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    // A full buffer means the file is longer than fstat said. A 10-byte file gets 11 bytes and
    // normally never fills them; if it does, the buffer grows to 11 * 2 + 4096 = 4118. It must
    // grow before the next read, because a read of zero bytes returns 0 and would pass for the end
    // of the file.
    if (have == bytes.size()) {
      if (have > kMaxAttachmentBytes) throw AttachmentError("attachment-too-large");
      bytes.resize(std::min<size_t>(bytes.size() * 2 + 4096, kMaxAttachmentBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error(std::strerror(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > kMaxAttachmentBytes) throw AttachmentError("attachment-too-large");
  // Drops the unused tail, which would otherwise be encoded as zero bytes.
  bytes.resize(have);

  AttachmentRead out;
  const std::string name = path.filename().string();
  // A file name may hold any bytes, while JSON text must be valid UTF-8.
  out.name = name.empty() ? "attachment" : text::utf8_lossy(name);
  out.mime = guess_mime(path);
  // The count of bytes actually read, before base64, and not the size fstat gave.
  out.size = have;
  out.b64 = text::base64_encode(bytes);
  return out;
}

}  // namespace ostrakon::attachment_files
