/*
 * Exports attachments into a folder the caller chose. The caller's fetch function yields the path
 * of each cached file, export_one_attachment writes it out, and the result lists what was saved
 * and which ids failed.
 */
#include <exception>
#include <system_error>

#include "core/core.h"
#include "error/core_error.h"
#include "log/log.h"
#include "reading/attachments.h"
#include "runtime/blocking.h"
#include "text/charset.h"

namespace ostrakon::core {

std::string Core::export_one_attachment(const AttachmentId& id, const std::filesystem::path& cached,
                                        const std::filesystem::path& dir) const {
  return runtime::blocking([&] { return reading::export_attachment(*store_, id, cached, dir); });
}

viewmodel::SavedAttachmentsVm Core::save_attachments_to_dir(const std::vector<AttachmentId>& ids,
                                                            const std::filesystem::path& dir,
                                                            const AttachmentFetch& fetch) const {
  std::error_code ec;
  // The error_code overload does not throw, so a missing or unreadable path also ends up as the
  // invalid argument below.
  if (!std::filesystem::is_directory(dir, ec)) {
    throw CoreError::invalid_argument("destination is not a directory: " +
                                      text::utf8_lossy(dir.string()));
  }
  auto log = log::target("ostrakon_core::core");
  viewmodel::SavedAttachmentsVm out;
  for (const auto& id : ids) {
    // The try block sits inside the loop so that one failure does not stop the rest: three ids
    // with the second failing give two saved entries and one failed id.
    try {
      const auto cached = fetch(id);
      out.saved.push_back(export_one_attachment(id, cached, dir));
    } catch (const CoreError& e) {
      log->warn("save_attachments_to_dir: skip {}: {}", id.text(), e.display());
      out.failed.push_back(id.text());
    } catch (const std::exception& e) {
      log->warn("save_attachments_to_dir: skip {}: {}", id.text(), e.what());
      out.failed.push_back(id.text());
    }
  }
  return out;
}

}  // namespace ostrakon::core
