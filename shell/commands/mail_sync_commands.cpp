// The manual sync: one full pass of the account and a forced reconcile of
// its inbox, all under the engine lock, so other commands wait meanwhile.
#include "commands/args.h"
#include "commands/table.h"

namespace ostrakon::commands {

namespace {

CommandReply sync_account(CommandContext& ctx, const json::Value& args) {
  const AccountId account_id(Args("sync_account", args).text("accountId"));
  auto engine = ctx.engine.lock();
  // Taken once the lock is held: the time the pass starts.
  const int64_t now_ms = now_millis();
  engine->sync_handle().sync_account(account_id, now_ms);
  engine.release();
  return CommandReply::null();
}

}  // namespace

void register_mail_sync_commands(CommandTable& table) { table.add("sync_account", sync_account); }

}  // namespace ostrakon::commands
