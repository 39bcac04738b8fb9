/*
 * Downloads messages over IMAP and fills the store and the cache from them. fetch_and_store_body
 * replaces a message's body and its whole attachment list, while fetch_attachment supplies the
 * file for one existing row and contacts the server only when the cached copy is missing or has
 * the wrong size. Both need a message with a uid, and both fetch and parse the raw message. Rows
 * the first leaves without a local path can be completed by the second.
 */
#include "reading/download.h"

#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "mime/message.h"
#include "reading/attachments.h"
#include "reading/cache.h"

namespace ostrakon::reading {

namespace fs = std::filesystem;

namespace {

// The folder is selected first because an IMAP UID has meaning only within its mailbox. The uid is
// dereferenced unchecked, so callers must test it beforehand.
std::string fetch_raw(store::Store& store, imap::ImapTransport& imap, const Message& message) {
  const auto folder = store.get_folder(message.folder_id);
  imap.select(folder.path, imap::SelectMode::plain());
  return imap.fetch_body(*message.uid);
}

}  // namespace

void fetch_and_store_body(store::Store& store, imap::ImapTransport& imap,
                          const MessageId& message_id, const fs::path& cache_dir,
                          int64_t fetched_at, bool cache_files) {
  const auto message = store.get_message(message_id);
  if (!message.uid) throw CoreError::invalid_argument("message has no uid (not synced)");
  // Download and parsing come before the first store write, so a failure here leaves the old body
  // and attachments in place.
  auto parsed = mime::parse_message(fetch_raw(store, imap, message));

  MessageBody body;
  body.message_id = message_id;
  body.mime_structure_json = std::move(parsed.mime_structure_json);
  body.text_plain = std::move(parsed.text_plain);
  body.text_html = std::move(parsed.text_html);
  body.fetched_at = fetched_at;
  store.upsert_body(body);

  const auto old_locations = store.clear_attachments(message_id);
  std::vector<PreparedAttachment> prepared;
  prepared.reserve(parsed.attachments.size());
  bool any_file = false;
  for (auto& part : parsed.attachments) {
    prepared.push_back(prepare_attachment(message_id, std::move(part), cache_dir));
    // Inline parts are cached even ahead of time: they are the body's own
    // pictures, which rendering takes only from the cache and which no list
    // offers to download later.
    if (!cache_files && !prepared.back().row.is_inline) {
      // The row keeps the size that prepare_attachment took from the bytes, so the length is still
      // known after they are dropped.
      prepared.back().row.local_path.reset();
      prepared.back().bytes.clear();
    }
    any_file = any_file || prepared.back().row.local_path.has_value();
  }

  for (const auto& old : old_locations) remove_cached(cache_dir, old);

  // A file that is not written leaves its row without a local path, so the
  // message still lists every attachment and fetch_attachment can download
  // the missing ones later.
  std::optional<CoreError> write_failure;
  if (any_file) {
    try {
      ensure_cache_dir(cache_dir);
    } catch (const CoreError& e) {
      write_failure = e;
    }
    for (auto& p : prepared) {
      if (!p.row.local_path) continue;
      // After one failure the remaining files are not tried. If the second of three fails, the
      // first keeps its path and the other two lose theirs.
      if (!write_failure) {
        try {
          write_cache_file(cache_dir, *p.row.local_path, p.bytes);
          continue;
        } catch (const CoreError& e) {
          write_failure = e;
        }
      }
      p.row.local_path.reset();
    }
  }

  for (const auto& p : prepared) store.add_attachment(p.row);
  // Thrown last, so the body and the new rows have been handed to the store before the caller sees
  // the failure.
  if (write_failure) throw *write_failure;
}

fs::path fetch_attachment(store::Store& store, imap::ImapTransport& imap, const AttachmentId& id,
                          const fs::path& cache_dir) {
  const auto row = store.get_attachment(id);
  if (!row) throw CoreError::not_found("attachment " + id.text());
  // A negative size would become a huge number in the unsigned cast, so such a row goes straight
  // to the download.
  if (row->local_path && row->size >= 0) {
    if (auto valid =
            resolve_valid_cache(cache_dir, *row->local_path, static_cast<uint64_t>(row->size)))
      return *valid;
  }

  const auto message = store.get_message(row->message_id);
  if (!message.uid) throw CoreError::invalid_argument("no uid");
  auto parsed = mime::parse_message(fetch_raw(store, imap, message));
  // Points into parsed.attachments, so it is valid only while parsed is alive and unchanged.
  mime::ParsedAttachment* part = nullptr;
  for (auto& candidate : parsed.attachments) {
    if (candidate.part_id == row->part_id) {
      part = &candidate;
      break;
    }
  }
  if (!part) throw CoreError::not_found("part " + row->part_id + " for attachment " + id.text());

  // The id and file name are the inputs prepare_attachment used, so a repeated download replaces a
  // cached file of the wrong size instead of adding another.
  const auto name = cache_file_name_for(row->id, row->filename);
  ensure_cache_dir(cache_dir);
  write_cache_file(cache_dir, name, part->bytes);
  // Recorded only after the write has succeeded, so a failed download leaves the row's path as it
  // was.
  store.set_attachment_local_path(row->id, name);
  return cache_dir / name;
}

}  // namespace ostrakon::reading
