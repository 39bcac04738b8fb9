/*
 * Maps command names to handlers and builds the full table by passing one local table to each
 * group's register function in turn. Names share one space across the groups, so if two groups add
 * the same name, the one registered later wins.
 */
#include "commands/table.h"

#include "core/core.h"

namespace ostrakon::commands {

void CommandTable::add(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const Handler* CommandTable::find(std::string_view name) const {
  // The map's less<> comparator takes the view as it is, with no temporary string.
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
  register_update_commands(table);
  register_feedback_commands(table);
  register_attachment_file_commands(table);
  register_action_commands(table);
  register_mail_read_commands(table);
  register_identity_commands(table);
  register_attachment_save_commands(
      table, [](core::Core& core, const AttachmentId& id) { return core.fetch_attachment(id); });
  register_vault_commands(table);
  register_cloud_commands(table);
  register_outbox_commands(table);
  register_account_commands(table);
  register_mail_sync_commands(table);
  return table;
}

}  // namespace ostrakon::commands
