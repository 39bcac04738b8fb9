// Files the user picked for the composer: the dialog's answer (a path or a
// file URL) turned into a path, and the file read whole as base64 within the
// attachment size limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrakon::attachment_files {

// 50 MiB; a file of exactly this size is accepted.
inline constexpr uint64_t kMaxAttachmentBytes = 52'428'800;

// A failure; what() is the command's error string ("attachment-bad-url: …",
// "attachment-too-large", "attachment-read-error: …").
class AttachmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "" → the empty path. A text starting "file://" must name an empty host or
// "localhost" (any case) and have a path; the path is percent-decoded, its
// query and fragment dropped. A decoded NUL is refused (the system call
// would stop there and open another file). Anything else is a path as it
// stands. Throws AttachmentError "attachment-bad-url: {text}".
std::filesystem::path normalize_picked_path(std::string_view text);

// The media type guessed from the name's extension (case-insensitive),
// "application/octet-stream" when none is known.
std::string guess_mime(const std::filesystem::path& path);

struct AttachmentRead {
  std::string name;
  std::string mime;
  uint64_t size = 0;
  std::string b64;
};

// {"name","mime","size","b64"} in that order.
std::string to_json_text(const AttachmentRead& read);

// Reads a regular file of at most kMaxAttachmentBytes. A FIFO, socket or
// device is refused before any read (one would block or never end). Throws
// AttachmentError.
AttachmentRead read_attachment(const std::filesystem::path& path);

}  // namespace ostrakon::attachment_files
