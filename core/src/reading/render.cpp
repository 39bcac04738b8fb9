/*
 * Prepares a stored body for display in two steps joined by StoredBody: the first does the
 * lookups, the second works on that value alone and so can run after the store is no longer in
 * use.
 */
#include "reading/render.h"

#include "error/core_error.h"
#include "reading/cache.h"
#include "sanitize/sanitize.h"

namespace ostrakon::reading {

StoredBody read_stored_body(store::Store& store, const MessageId& message_id,
                            const std::filesystem::path& cache_dir) {
  auto body = store.get_body(message_id);
  if (!body) throw CoreError::not_found("body " + message_id.text());
  StoredBody out;
  out.attachments = store.list_attachments(message_id);
  out.html = std::move(body->text_html);
  out.text = std::move(body->text_plain);
  // Only HTML can refer to inline images, so a body with plain text alone skips building the map.
  if (out.html) out.inline_parts = build_inline_map(cache_dir, out.attachments);
  return out;
}

RenderedBody render_body(StoredBody body, bool allow_remote_images) {
  RenderedBody out;
  out.attachment_ids.reserve(body.attachments.size());
  for (const auto& row : body.attachments) out.attachment_ids.push_back(row.id);
  // Without HTML, out.html stays unset and blocked_remote stays 0, while the text and attachment
  // ids are still filled in.
  if (body.html) {
    auto sanitized = sanitize::sanitize_html(*body.html, allow_remote_images, body.inline_parts);
    out.html = std::move(sanitized.html);
    out.blocked_remote = sanitized.blocked_remote_images;
  }
  out.text = std::move(body.text);
  return out;
}

RenderedBody render_stored_body(store::Store& store, const MessageId& message_id,
                                bool allow_remote_images, const std::filesystem::path& cache_dir) {
  return render_body(read_stored_body(store, message_id, cache_dir), allow_remote_images);
}

}  // namespace ostrakon::reading
