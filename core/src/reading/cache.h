// The attachment cache: one folder holding one file per cached attachment,
// named after the attachment id and its cleaned file name. Rows record only
// the file name; a cached file counts while it is a regular file of the
// recorded size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.h"
#include "model/types.h"
#include "sanitize/sanitize.h"

namespace ostrakon::reading {

// A file system refuses names longer than 255 bytes; a Cyrillic attachment
// name reaches that at about 115 letters, so longer names are cut well
// below the limit.
inline constexpr size_t kMaxCacheFileNameBytes = 200;
// An extension up to this length (dot included) survives the cut, so a cut
// name still opens with the right program.
inline constexpr size_t kMaxKeptExtensionBytes = 16;

// Previewed attachments are copied into this folder of the cache, under the
// cached file's name, for the opening program to keep; they are cache too.
inline constexpr std::string_view kPreviewFolderName = "previews";
std::filesystem::path preview_dir(const std::filesystem::path& cache_dir);

// "{id}-{name}" with every character of the name that is neither a letter
// nor a digit (of any script) nor one of "-", "." and "_" replaced by "_",
// cut to kMaxCacheFileNameBytes on a character boundary keeping a short
// extension.
std::string cache_file_name(const AttachmentId& id, std::string_view name);

// The name a part is cached under: its file name, or "{id}.bin" without one.
std::string cache_file_name_for(const AttachmentId& id, const std::optional<std::string>& filename);

// Where a stored location lies in `cache_dir`, whether or not a file is
// there: only its last path component, joined to `cache_dir`. Empty texts
// and texts ending in ".." name nothing.
std::optional<std::filesystem::path> cache_location(const std::filesystem::path& cache_dir,
                                                    std::string_view stored);

// The cached file a stored location names: only its last path component,
// joined to `cache_dir`, and only while that is a regular file (links
// followed). Empty texts and texts ending in ".." name nothing.
std::optional<std::filesystem::path> resolve_cached(const std::filesystem::path& cache_dir,
                                                    std::string_view stored);

// resolve_cached, and the file's length equals `expected_size`.
std::optional<std::filesystem::path> resolve_valid_cache(const std::filesystem::path& cache_dir,
                                                         std::string_view stored,
                                                         uint64_t expected_size);

// Creates the cache folder with any missing parents; an existing folder is
// fine. Throws CoreError::invalid_argument "cache dir: {}".
void ensure_cache_dir(const std::filesystem::path& cache_dir);

// Writes `bytes` as `cache_dir`/`file_name`: to a temporary name in the same
// folder first, then renamed into place, so a reader never sees a short
// file under the final name. `file_name` must be one plain path component.
// Throws CoreError::invalid_argument "cache write: {}".
void write_cache_file(const std::filesystem::path& cache_dir, const std::string& file_name,
                      std::string_view bytes);

// Deletes the cached file a stored location names, when it is one; failures
// are ignored.
void remove_cached(const std::filesystem::path& cache_dir, std::string_view stored);

// Content id → "data:{mime};base64,{bytes}" for every row with a content id
// whose cached file is found and readable; a later row with the same id
// replaces an earlier one. Rows without a readable file are left out.
sanitize::InlineMap build_inline_map(const std::filesystem::path& cache_dir,
                                     const std::vector<Attachment>& rows);

}  // namespace ostrakon::reading
