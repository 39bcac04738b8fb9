// A stored body made ready for display: sanitised HTML with inline images
// as data URLs and remote images blocked unless allowed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/ids.h"
#include "store/store.h"

namespace ostrakon::reading {

struct RenderedBody {
  std::vector<AttachmentId> attachment_ids;  // every row of the message, inline ones too
  std::optional<std::string> html;           // sanitised; none without an HTML body
  std::optional<std::string> text;           // the stored plain text, unchanged
  uint32_t blocked_remote = 0;               // remote images the sanitiser removed

  friend bool operator==(const RenderedBody&, const RenderedBody&) = default;
};

// Throws CoreError::not_found "body {id}" when no body is stored; cached
// files that cannot be read are left out of the inline images silently.
RenderedBody render_stored_body(store::Store& store, const MessageId& message_id,
                                bool allow_remote_images, const std::filesystem::path& cache_dir);

}  // namespace ostrakon::reading
