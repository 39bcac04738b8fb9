// read_attachment and export_attachments: files on the user's side, no
// engine and no lock.
#include <exception>

#include "attachment_files/attachment_read.h"
#include "commands/args.h"
#include "commands/table.h"

namespace ostrakon::commands {

namespace {

CommandReply read_attachment(CommandContext&, const json::Value& args) {
  const std::string path = Args("read_attachment", args).text("path");
  try {
    const auto read =
        attachment_files::read_attachment(attachment_files::normalize_picked_path(path));
    return CommandReply::value(attachment_files::to_json_text(read));
  } catch (const attachment_files::AttachmentError& e) {
    return CommandReply::error(e.what());
  } catch (const std::exception& e) {
    // The job itself failed (out of memory and the like).
    return CommandReply::error(std::string("read-attachment-join: ") + e.what());
  }
}

CommandReply export_attachments(CommandContext&, const json::Value& args) {
  (void)Args("export_attachments", args).text_list("attachmentIds");
  return CommandReply::error("export-unsupported-platform");
}

}  // namespace

void register_attachment_file_commands(CommandTable& table) {
  table.add("read_attachment", read_attachment);
  table.add("export_attachments", export_attachments);
}

}  // namespace ostrakon::commands
