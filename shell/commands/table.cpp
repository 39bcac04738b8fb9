#include "commands/table.h"

namespace ostrakon::commands {

void CommandTable::add(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const Handler* CommandTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

CommandTable standard_table() {
  CommandTable table;
  register_settings_commands(table);
  register_sync_commands(table);
  return table;
}

}  // namespace ostrakon::commands
