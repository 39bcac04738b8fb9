// Attachment rows and cached files for the parts of a parsed message, and
// the copy of a cached attachment into a folder the user chose.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mime/message.h"
#include "model/ids.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::reading {

// One parsed part made ready for the store and the cache.
struct PreparedAttachment {
  Attachment row;              // fresh id; local_path = the cache file name
  std::filesystem::path path;  // cache folder / cache file name
  std::string bytes;           // the part's decoded content
};

// Never fails. The row's filename is the part's own (none stays none).
PreparedAttachment prepare_attachment(const MessageId& message_id, mime::ParsedAttachment part,
                                      const std::filesystem::path& cache_dir);

// Replaces the message's attachments with `parts` (a message built here, so
// there is no server copy to fetch them from later): the old rows go and
// their files are deleted, then each part is written and gets its row. The
// first failure ends the call; the parts before it keep their file and row.
// Throws CoreError: invalid argument "cache dir: …" / "cache write: …", or
// the store's error.
void store_parsed_attachments(store::Store& store, const MessageId& message_id,
                              std::vector<mime::ParsedAttachment> parts,
                              const std::filesystem::path& cache_dir);

// Copies a cached attachment into `dest_dir` under its export name, never
// overwriting a file there, and returns the new path as text (bytes that are
// not UTF-8 replaced by U+FFFD). Throws CoreError: not found "attachment …",
// invalid argument "save attachment: …".
std::string export_attachment(store::Store& store, const AttachmentId& id,
                              const std::filesystem::path& cached_file,
                              const std::filesystem::path& dest_dir);

}  // namespace ostrakon::reading
