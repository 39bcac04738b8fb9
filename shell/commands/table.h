// The command table: every command's handler, registered by name. Each
// group of commands registers itself from its own source file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "commands/reply.h"
#include "json/strict.h"

namespace ostrakon::commands {

// Reads its arguments (Args) before taking the engine lock, holds the lock
// from before its engine work until the outcome is known, and writes its
// JSON after releasing it. It may throw ArgsError or CoreError; the layer
// turns either into the error string.
using Handler = std::function<CommandReply(CommandContext&, const json::Value& args)>;

class CommandTable {
 public:
  // A later handler of the same name replaces the earlier one.
  void add(std::string name, Handler handler);
  const Handler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// get_settings, update_settings, clear_cache, cache_size.
void register_settings_commands(CommandTable& table);

// sync_account.
void register_sync_commands(CommandTable& table);

// Every command of the application.
CommandTable standard_table();

}  // namespace ostrakon::commands
