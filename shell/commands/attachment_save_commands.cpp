// save_attachment, save_attachments and preview_attachment: the engine's
// attachment fetch under the lock, then file work of their own.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "attachment_files/attachment_read.h"
#include "commands/args.h"
#include "commands/table.h"
#include "preview/preview.h"
#include "reading/cache.h"
#include "runtime/fd.h"
#include "viewmodel/view_models.h"

namespace ostrakon::commands {

namespace {

using runtime::Fd;

// A type of its own lets save_attachment report a failed open, read or write as
// "save-attachment-copy" and everything else as "save-attachment-join".
class CopyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates `dest` or replaces its content: the user chose that file.
void copy_replacing(const std::filesystem::path& source, const std::filesystem::path& dest) {
  // Opened before the destination, so a missing source fails while the user's old file is still
  // whole; the next open empties it.
  Fd in(::open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) throw CopyError(std::strerror(errno));
  // The mode applies only to a newly created file and is narrowed by the umask; an existing one
  // keeps its permissions.
  Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644));
  if (out.get() < 0) throw CopyError(std::strerror(errno));
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CopyError(std::strerror(errno));
    if (n == 0) return;
    const char* p = buf.data();
    // A write may take less than it was given: of 65536 bytes it may accept 40000, and the loop
    // then sends the other 25536 from where it stopped.
    while (n > 0) {
      const ssize_t w = ::write(out.get(), p, static_cast<size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw CopyError(std::strerror(errno));
      p += w;
      n -= w;
    }
  }
}

// Callers must test the error text and not the path: an empty path is also the valid result for an
// empty text. On success `error` is left untouched, so it has to start out empty.
std::filesystem::path normalize_or_throw(const std::string& text, std::string* error) {
  try {
    return attachment_files::normalize_picked_path(text);
  } catch (const attachment_files::AttachmentError& e) {
    *error = e.what();
    return {};
  }
}

}  // namespace

// Each handler keeps its own copy of `fetch`, which must be called with the engine locked.
void register_attachment_save_commands(CommandTable& table, AttachmentFetcher fetch) {
  table.add("save_attachment", [fetch](CommandContext& ctx, const json::Value& args) {
    Args a("save_attachment", args);
    const AttachmentId id(a.text("attachmentId"));
    const std::string dest_text = a.text("destPath");
    std::filesystem::path cached;
    {
      auto engine = ctx.engine.lock();
      cached = fetch(*engine, id);
    }
    std::string error;
    const auto dest = normalize_or_throw(dest_text, &error);
    if (!error.empty()) return CommandReply::error(error);
    try {
      copy_replacing(cached, dest);
    } catch (const CopyError& e) {
      return CommandReply::error(std::string("save-attachment-copy: ") + e.what());
    } catch (const std::exception& e) {
      return CommandReply::error(std::string("save-attachment-join: ") + e.what());
    }
    return CommandReply::null();
  });

  table.add("save_attachments", [fetch](CommandContext& ctx, const json::Value& args) {
    Args a("save_attachments", args);
    std::vector<AttachmentId> ids;
    for (auto& t : a.text_list("attachmentIds")) ids.emplace_back(std::move(t));
    const std::string dir_text = a.text("destDir");
    std::string error;
    // A bad directory is refused before the lock is taken and before anything is fetched.
    const auto dir = normalize_or_throw(dir_text, &error);
    if (!error.empty()) return CommandReply::error(error);
    viewmodel::SavedAttachmentsVm vm;
    {
      auto engine = ctx.engine.lock();
      // The callback runs inside save_attachments_to_dir, while the lock is held, so it uses this
      // reference and must not lock again. Here the lock covers the whole batch, not just the
      // fetches.
      core::Core& core = *engine;
      vm = core.save_attachments_to_dir(
          ids, dir, [&](const AttachmentId& each) { return fetch(core, each); });
    }
    return CommandReply::value(json::dump(viewmodel::to_json(vm)));
  });

  table.add("preview_attachment", [fetch](CommandContext& ctx, const json::Value& args) {
    Args a("preview_attachment", args);
    const AttachmentId id(a.text("attachmentId"));
    (void)a.optional_text("filename");  // accepted, not needed
    // Both paths are copied out of the block because the preview opens after the unlock, when the
    // engine may no longer be used.
    std::filesystem::path cached, previews;
    {
      auto engine = ctx.engine.lock();
      cached = fetch(*engine, id);
      previews = reading::preview_dir(engine->attachments_dir());
    }
    try {
      preview::open_preview(cached, previews);
    } catch (const preview::PreviewError& e) {
      // A PreviewError's text is answered as it stands; only other failures get the "preview-join"
      // prefix.
      return CommandReply::error(e.what());
    } catch (const std::exception& e) {
      return CommandReply::error(std::string("preview-join: ") + e.what());
    }
    return CommandReply::null();
  });
}

}  // namespace ostrakon::commands
