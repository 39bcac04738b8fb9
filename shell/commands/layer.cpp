/*
 * Runs commands by name and turns their failures into replies. call() queues a pool job that goes
 * through run() and passes the result to the callback; run() finds the handler in the table and
 * converts whatever it throws.
 */
#include "commands/layer.h"

#include <fmt/format.h>

#include <exception>

#include "commands/args.h"
#include "error/core_error.h"
#include "log/log.h"

namespace ostrakon::commands {

CommandReply CommandLayer::run(std::string_view name, const json::Value& args) {
  const Handler* handler = table_.find(name);
  if (!handler) return CommandReply::error(fmt::format("Command {} not found", name));
  // ArgsError and CoreError are caught ahead of std::exception so that they keep their own text,
  // without the join error prefix.
  try {
    return (*handler)(context_, args);
  } catch (const ArgsError& e) {
    return CommandReply::error(e.what());
  } catch (const CoreError& e) {
    return CommandReply::error(e.display());
  } catch (const std::exception& e) {
    // Engine work goes through runtime::blocking, which already gives this
    // form; this catches a handler's own slip the same way.
    return CommandReply::error(
        CoreError::invalid_argument(std::string("blocking task join error: ") + e.what())
            .display());
  } catch (...) {
    return CommandReply::error(
        CoreError::invalid_argument("blocking task join error: unknown exception").display());
  }
}

void CommandLayer::call(std::string name, json::Value args, ReplyFn reply) {
  // The job owns its name, arguments and callback, since call() has returned by the time they are
  // used.
  context_.pool.submit(
      [this, name = std::move(name), args = std::move(args), reply = std::move(reply)] {
        auto answer = run(name, args);
        try {
          reply(std::move(answer));
        } catch (const std::exception& e) {
          // Logs the command's name and the exception's text, not the arguments.
          log::target("ostrakon_shell::commands")
              ->error("command {}: reply failed: {}", name, e.what());
        }
      });
}

}  // namespace ostrakon::commands
