// The account commands. The server checks run without the engine lock, so
// other commands work during a slow check; loops are started and stopped
// only after the lock is released, since a new loop takes it for its handle.
#include <string>

#include "accounts/address.h"
#include "accounts/verify.h"
#include "commands/args.h"
#include "commands/table.h"
#include "core/inputs.h"

namespace ostrakon::commands {

namespace {

CommandReply verify_reply(const accounts::VerifyResult& result) {
  return CommandReply::value(json::dump(accounts::to_json(result)));
}

CommandReply verify_account(CommandContext&, const json::Value& args) {
  const auto input =
      Args("verify_account", args).record("input", core::add_account_input_from_json);
  return verify_reply(core::Core::verify_account(input));
}

CommandReply verify_existing_account(CommandContext& ctx, const json::Value& args) {
  const Args a("verify_existing_account", args);
  const auto id = AccountId::from_text(a.text("accountId"));
  auto input = a.record("input", core::add_account_input_from_json);
  {
    auto engine = ctx.engine.lock();
    // Only an empty password means "the stored one": spaces are a password.
    if (input.password.empty()) input.password = engine->secret_for_account(id);
    if (!input.pinned_cert_sha256) input.pinned_cert_sha256 = engine->pinned_cert_for_account(id);
  }
  return verify_reply(core::Core::verify_account(input));
}

CommandReply add_account(CommandContext& ctx, const json::Value& args) {
  const auto input = Args("add_account", args).record("input", core::add_account_input_from_json);
  // Refused before the servers are asked: the check would take its time and
  // could pass with a login of its own.
  accounts::check_account_address(input.email);
  auto capabilities = core::Core::capabilities_from_verify(core::Core::verify_account(input));
  AccountId id;
  {
    auto engine = ctx.engine.lock();
    id = engine->create_account(input, std::move(capabilities));
  }
  if (ctx.app) ctx.app->spawn_account_loop(id);
  return CommandReply::value(json::dump(json::Ordered(id.text())));
}

CommandReply list_accounts(CommandContext& ctx, const json::Value&) {
  std::vector<viewmodel::AccountVm> vms;
  {
    auto engine = ctx.engine.lock();
    vms = engine->list_accounts();
  }
  json::Ordered out = json::Ordered::array();
  for (const auto& vm : vms) out.push_back(viewmodel::to_json(vm));
  return CommandReply::value(json::dump(out));
}

CommandReply update_account(CommandContext& ctx, const json::Value& args) {
  const Args a("update_account", args);
  const auto id = AccountId::from_text(a.text("accountId"));
  const auto input = a.record("input", core::update_account_input_from_json);
  {
    auto engine = ctx.engine.lock();
    engine->update_account(id, input);
  }
  if (ctx.app) ctx.app->spawn_account_loop(id);
  return CommandReply::null();
}

CommandReply remove_account(CommandContext& ctx, const json::Value& args) {
  const auto id = AccountId::from_text(Args("remove_account", args).text("accountId"));
  bool stopped = false;
  try {
    auto engine = ctx.engine.lock();
    const Account account = engine->get_account(id);
    // The loop goes first: a pass starting after the keychain entry is gone
    // would find no password and flag a vanishing account for attention.
    if (ctx.app) ctx.app->abort_account_loop(id);
    stopped = true;
    engine->remove_account(account);
  } catch (...) {
    // Whatever failed after the stop left an account that still needs its
    // loop; the new one takes the lock, so it starts after the unlock.
    if (stopped && ctx.app) ctx.app->spawn_account_loop(id);
    throw;
  }
  return CommandReply::null();
}

CommandReply set_signature(CommandContext& ctx, const json::Value& args) {
  const Args a("set_signature", args);
  const auto id = AccountId::from_text(a.text("accountId"));
  const auto signature = a.optional_text("signature");
  auto engine = ctx.engine.lock();
  engine->set_signature(id, signature);
  return CommandReply::null();
}

CommandReply set_account_avatar(CommandContext& ctx, const json::Value& args) {
  const Args a("set_account_avatar", args);
  const auto id = AccountId::from_text(a.text("accountId"));
  const auto image = a.optional_text("imageB64");
  auto engine = ctx.engine.lock();
  engine->set_account_avatar(id, image);
  return CommandReply::null();
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add("verify_account", verify_account);
  table.add("verify_existing_account", verify_existing_account);
  table.add("add_account", add_account);
  table.add("list_accounts", list_accounts);
  table.add("update_account", update_account);
  table.add("remove_account", remove_account);
  table.add("set_signature", set_signature);
  table.add("set_account_avatar", set_account_avatar);
}

}  // namespace ostrakon::commands
