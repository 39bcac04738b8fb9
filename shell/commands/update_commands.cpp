// check_update and submit_feedback: no engine, no lock; each answers fixed
// error texts of its own.
#include "commands/args.h"
#include "commands/feedback.h"
#include "commands/table.h"
#include "update/update.h"

namespace ostrakon::commands {

namespace {

// All three fields are required; the image data is passed on as the base64 text it came as, not
// decoded here.
FeedbackImage read_image(const json::Value& v) {
  json::Record r(v, "FeedbackImage", {"name", "mime", "data_b64"});
  return {json::as_string(r.required("name")), json::as_string(r.required("mime")),
          json::as_string(r.required("data_b64"))};
}

std::vector<FeedbackImage> read_images(const json::Value& v) {
  return json::as_list(v, read_image);
}

}  // namespace

void register_update_commands(CommandTable& table, update::UpdateConfig config) {
  table.add("check_update", [config](CommandContext&, const json::Value&) {
    try {
      const auto info = update::check(config);
      // No result is a success answered with null, while an UpdateError becomes an error reply
      // with its own text, so the page can tell the two apart.
      return info ? CommandReply::value(update::to_json_text(*info)) : CommandReply::null();
    } catch (const update::UpdateError& e) {
      return CommandReply::error(e.what());
    }
  });
}

void register_feedback_commands(CommandTable& table, FeedbackConfig config) {
  table.add("submit_feedback", [config](CommandContext&, const json::Value& args) {
    // The arguments are read before submit_feedback runs, so one that fails to read throws with
    // nothing submitted.
    Args a("submit_feedback", args);
    const std::string kind = a.text("kind");
    const std::string text = a.text("text");
    const auto email = a.optional_text("email");
    const auto images = a.record("images", read_images);
    // An empty result means success here; a value is the error text.
    const auto error = submit_feedback(config, kind, text, email, images);
    return error ? CommandReply::error(*error) : CommandReply::null();
  });
}

}  // namespace ostrakon::commands
