// The settings vault commands: each holds the engine lock for its whole run,
// the vault requests included, and writes its answer after releasing it.
#include "commands/table.h"
#include "core/sync_account.h"

namespace ostrakon::commands {

namespace {

template <auto Method>
CommandReply run_locked(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  const auto result = (engine.core().*Method)();
  engine.release();
  return CommandReply::value(json::dump(core::to_json(result)));
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  table.add("sync_pull", run_locked<&core::Core::sync_pull>);
  table.add("sync_push", run_locked<&core::Core::sync_push>);
  table.add("sync_probe", run_locked<&core::Core::sync_probe>);
  table.add("sync_push_overwrite", run_locked<&core::Core::sync_push_overwrite>);
}

}  // namespace ostrakon::commands
