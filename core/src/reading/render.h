// A stored body made ready for display: sanitised HTML with inline images
// as data URLs and remote images blocked unless allowed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/ids.h"
#include "model/types.h"
#include "sanitize/sanitize.h"
#include "store/store.h"

namespace ostrakon::reading {

struct RenderedBody {
  std::vector<AttachmentId> attachment_ids;  // every row of the message, inline ones too
  std::optional<std::string> html;           // sanitised; none without an HTML body
  std::optional<std::string> text;           // the stored plain text, unchanged
  uint32_t blocked_remote = 0;               // remote images the sanitiser removed

  friend bool operator==(const RenderedBody&, const RenderedBody&) = default;
};

// What a render reads from the store and the attachment cache, before the
// sanitising: that part needs the store, while the sanitising of a costly
// body can take long and needs nothing but these.
struct StoredBody {
  std::vector<Attachment> attachments;  // every row of the message
  std::optional<std::string> html;      // as stored
  std::optional<std::string> text;
  sanitize::InlineMap inline_parts;  // cached inline parts by content id, as data URLs
};

// Throws CoreError::not_found "body {id}" when no body is stored; cached
// files that cannot be read are left out of the inline images silently.
StoredBody read_stored_body(store::Store& store, const MessageId& message_id,
                            const std::filesystem::path& cache_dir);

// Sanitises what read_stored_body read.
RenderedBody render_body(StoredBody body, bool allow_remote_images);

// read_stored_body, then render_body.
RenderedBody render_stored_body(store::Store& store, const MessageId& message_id,
                                bool allow_remote_images, const std::filesystem::path& cache_dir);

}  // namespace ostrakon::reading
