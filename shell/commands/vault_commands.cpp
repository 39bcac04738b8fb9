// The settings vault commands: the account server is awaited outside the
// engine lock, which each store step takes again, so a slow server holds up
// no list or message opening.
#include <functional>

#include "commands/table.h"
#include "core/vault_sync.h"

namespace ostrakon::commands {

namespace {

template <auto Method>
CommandReply run_vault(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  const auto sync = engine->vault_sync();
  engine.release();
  auto& shared = ctx.engine;
  const auto result = (sync.*Method)([&shared](const std::function<void()>& step) {
    auto held = shared.lock();
    step();
  });
  return CommandReply::value(json::dump(core::to_json(result)));
}

}  // namespace

void register_vault_commands(CommandTable& table) {
  table.add("sync_pull", run_vault<&core::VaultSync::pull>);
  table.add("sync_push", run_vault<&core::VaultSync::push>);
  table.add("sync_probe", run_vault<&core::VaultSync::probe>);
  table.add("sync_push_overwrite", run_vault<&core::VaultSync::push_overwrite>);
}

}  // namespace ostrakon::commands
