/*
 * Carries one call from JSON text to its single answer. invoke_handler wraps the callback in a
 * OnceAnswer, parses the arguments and tries the immediate commands on the calling thread.
 * Anything else goes to CommandLayer::call with a lambda that shares the OnceAnswer, so whichever
 * side lets go last without having answered triggers the error reply in its destructor.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "accounts/autodiscover.h"
#include "commands/args.h"
#include "error/core_error.h"
#include "json/strict.h"

namespace ostrakon::commands {

namespace {

// Answers once; a call whose answer was never given (the job was dropped,
// a reply path threw before answering) still gets one when the last copy
// goes.
class OnceAnswer {
 public:
  explicit OnceAnswer(AnswerFn fn) : fn_(std::move(fn)) {}
  OnceAnswer(const OnceAnswer&) = delete;
  OnceAnswer& operator=(const OnceAnswer&) = delete;
  ~OnceAnswer() {
    // exchange returns the old flag, so just one caller sees false, even when the calling thread
    // and a worker get here together. An exception must not leave a destructor, as it would end
    // the process.
    if (!done_.exchange(true)) {
      try {
        fn_(CommandReply::error(
            CoreError::invalid_argument("blocking task join error: the call was dropped")
                .display()));
      } catch (...) {
      }
    }
  }
  void operator()(CommandReply reply) {
    // The flag is set before the callback runs, so a callback that throws is not called a second
    // time.
    if (!done_.exchange(true)) fn_(std::move(reply));
  }

 private:
  AnswerFn fn_;
  std::atomic<bool> done_{false};
};

std::string quoted(std::string_view text) { return json::dump(json::Ordered(std::string(text))); }

// The immediate answers, or none when the command goes to the pool. Each
// name is also in immediate_command_names.
std::optional<CommandReply> immediate(std::string_view name, const json::Value& args) {
  if (name == "app_version") return CommandReply::value(quoted(kAppVersion));
  if (name == "platform_name") return CommandReply::value(quoted(kPlatformName));
  // value() takes finished JSON text: this is the boolean false, while the strings above need
  // quoted().
  if (name == "encryption_supported") return CommandReply::value("false");
  if (name == "autodiscover") {
    try {
      std::string email = Args(name, args).text("email");
      auto guess = accounts::guess_config(email);
      if (!guess) return CommandReply::null();
      return CommandReply::value(json::dump(accounts::to_json(*guess)));
    } catch (const ArgsError& e) {
      // This path bypasses CommandLayer::run, which otherwise turns ArgsError into a reply.
      return CommandReply::error(e.what());
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> immediate_command_names() {
  return {"app_version", "platform_name", "encryption_supported", "autodiscover"};
}

void invoke_handler(CommandLayer& layer, std::string_view name, std::string_view args_json,
                    AnswerFn answer) {
  // Shared because std::function needs a copyable callable and OnceAnswer cannot be copied.
  auto once = std::make_shared<OnceAnswer>(std::move(answer));
  json::Value args;
  try {
    args = json::parse(args_json);
  } catch (const json::Error& e) {
    (*once)(CommandReply::error(fmt::format("invalid args for command `{}`: {}", name, e.what())));
    return;
  }
  if (auto now = immediate(name, args)) {
    (*once)(std::move(*now));
    return;
  }
  // `once` is still held here, so a failure to queue the job is answered with its own reason.
  try {
    layer.call(std::string(name), std::move(args),
               [once](CommandReply reply) { (*once)(std::move(reply)); });
  } catch (const std::exception& e) {
    (*once)(CommandReply::error(
        CoreError::invalid_argument(std::string("blocking task join error: ") + e.what())
            .display()));
  }
}

}  // namespace ostrakon::commands
