#include "reading/render.h"

#include "error/core_error.h"
#include "reading/cache.h"
#include "sanitize/sanitize.h"

namespace ostrakon::reading {

RenderedBody render_stored_body(store::Store& store, const MessageId& message_id,
                                bool allow_remote_images, const std::filesystem::path& cache_dir) {
  auto body = store.get_body(message_id);
  if (!body) throw CoreError::not_found("body " + message_id.text());
  const auto rows = store.list_attachments(message_id);

  RenderedBody out;
  out.attachment_ids.reserve(rows.size());
  for (const auto& row : rows) out.attachment_ids.push_back(row.id);
  if (body->text_html) {
    auto sanitized = sanitize::sanitize_html(*body->text_html, allow_remote_images,
                                             build_inline_map(cache_dir, rows));
    out.html = std::move(sanitized.html);
    out.blocked_remote = sanitized.blocked_remote_images;
  }
  out.text = std::move(body->text_plain);
  return out;
}

}  // namespace ostrakon::reading
