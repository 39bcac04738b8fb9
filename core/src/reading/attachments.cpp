/*
 * Converts parsed message parts into attachment rows with bytes for the cache, and copies cached
 * files out to a chosen folder. prepare_attachment works in memory and touches neither store nor
 * disk, so its callers decide when files and rows are written. An exported file is named from its
 * row's file name, not from its name in the cache.
 */
#include "reading/attachments.h"

#include <unicode/utf8.h>

#include "error/core_error.h"
#include "reading/cache.h"
#include "reading/export.h"

namespace ostrakon::reading {

namespace fs = std::filesystem;

namespace {

// U8_NEXT moves i past one sequence and sets c negative when it is ill-formed, so the bytes "a",
// 0xFF, "b" come out as "a", U+FFFD, "b".
std::string utf8_or_replacement(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

}  // namespace

PreparedAttachment prepare_attachment(const MessageId& message_id, mime::ParsedAttachment part,
                                      const fs::path& cache_dir) {
  PreparedAttachment out;
  out.row.id = AttachmentId::generate();
  out.row.message_id = message_id;
  out.row.part_id = std::move(part.part_id);
  out.row.mime_type = std::move(part.mime_type);
  out.row.size = static_cast<int64_t>(part.bytes.size());
  out.row.is_inline = part.is_inline;
  out.row.content_id = std::move(part.content_id);
  // The name is derived before part.filename is moved from, just as row.size is read before
  // part.bytes is.
  const auto name = cache_file_name_for(out.row.id, part.filename);
  out.row.filename = std::move(part.filename);
  out.row.local_path = name;
  out.path = cache_dir / name;
  out.bytes = std::move(part.bytes);
  return out;
}

void store_parsed_attachments(store::Store& store, const MessageId& message_id,
                              std::vector<mime::ParsedAttachment> parts,
                              const fs::path& cache_dir) {
  for (const auto& old : store.clear_attachments(message_id)) remove_cached(cache_dir, old);
  // An empty list has already cleared the old attachments and needs no folder.
  if (parts.empty()) return;
  ensure_cache_dir(cache_dir);
  for (auto& part : parts) {
    auto prepared = prepare_attachment(message_id, std::move(part), cache_dir);
    // The file comes before its row, so a failed write leaves no row that points at a missing
    // file.
    write_cache_file(cache_dir, *prepared.row.local_path, prepared.bytes);
    store.add_attachment(prepared.row);
  }
}

std::string export_attachment(store::Store& store, const AttachmentId& id,
                              const fs::path& cached_file, const fs::path& dest_dir) {
  const auto row = store.get_attachment(id);
  if (!row) throw CoreError::not_found("attachment " + id.text());
  const auto name = export_file_name(row->filename);
  try {
    return utf8_or_replacement(copy_into_dir_unique(cached_file, dest_dir, name).string());
  } catch (const ExportError& e) {
    throw CoreError::invalid_argument(std::string("save attachment: ") + e.what());
  }
}

}  // namespace ostrakon::reading
