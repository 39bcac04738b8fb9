// Saving attachments into a folder the user chose: a safe file name derived
// from the attachment's own, numbered copies, and a copy that never
// overwrites anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrakon::reading {

// Longest file name most file systems accept, in bytes.
constexpr size_t kMaxFileName = 255;
// Candidates tried before giving up: the plain name, then (1) to (9999).
constexpr uint32_t kMaxNumberedCopies = 9999;

// A file system failure: what() is the system's message (or "no free name
// for …"), code() its kind (std::errc::file_exists when no name was free).
class ExportError : public std::runtime_error {
 public:
  ExportError(std::error_code code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

// Path separators, colons and control characters become '_', blanks and
// trailing dots are trimmed; nothing usable left gives "attachment".
std::string export_file_name(const std::optional<std::string>& name);

// The n-th candidate: n = 0 the name itself, otherwise " (n)" in front of the
// extension (or at the end). A candidate longer than kMaxFileName bytes is
// cut on a character boundary in front of the suffix and extension.
std::string numbered_name(std::string_view name, uint32_t n);

// Copies `source` into `dir` under the first candidate name that does not
// exist yet (checked by the exclusive create itself) and returns the new
// file's path. Throws ExportError; a half-written copy is removed.
std::filesystem::path copy_into_dir_unique(const std::filesystem::path& source,
                                           const std::filesystem::path& dir,
                                           const std::string& name);

}  // namespace ostrakon::reading
