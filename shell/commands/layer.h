// The command layer's entry: a call by name with its JSON arguments runs as
// a job on the worker pool and is answered once through its reply callback.
// The desktop dispatcher calls it for every command it does not answer
// itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "commands/reply.h"
#include "commands/table.h"
#include "json/strict.h"

namespace ostrakon::commands {

class CommandLayer {
 public:
  using ReplyFn = std::function<void(CommandReply)>;

  explicit CommandLayer(CommandContext context, CommandTable table = standard_table())
      : context_(context), table_(std::move(table)) {}

  // Returns at once; `reply` is called exactly once, on the worker. An
  // unknown name is answered "Command {} not found". The pool's jobs use
  // this layer, so the pool must be drained before the layer goes.
  void call(std::string name, json::Value args, ReplyFn reply);

  // The same work on the calling thread.
  CommandReply run(std::string_view name, const json::Value& args);

  CommandContext& context() { return context_; }
  const CommandTable& table() const { return table_; }

 private:
  CommandContext context_;
  CommandTable table_;
};

}  // namespace ostrakon::commands
