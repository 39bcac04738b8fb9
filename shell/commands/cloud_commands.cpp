// The cloud account, device and subscription commands. Each holds the engine
// lock for its whole run (every request to the account server, the token
// refreshes and the key derivations), and writes its answer after releasing
// it. Arguments are passed on exactly as given: no trimming, no case change.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/table.h"
#include "core/cloud.h"

namespace ostrakon::commands {

namespace {

// The device record handed to the engine by link, login and password change. It names the platform
// with the same constant that the platform_name command answers with.
cloud::DeviceInfo this_device() { return core::device_info(kPlatformName); }

CommandReply account_status(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  const auto vm = engine->account_status();
  // `vm` is a value of its own, not a reference into the engine, so it can be turned into JSON
  // once the lock is gone and other commands are no longer waiting.
  engine.release();
  return CommandReply::value(json::dump(viewmodel::to_json(vm)));
}

// Answers in one of two shapes, and the caller must tell them apart: the recovery code alone as a
// JSON string when the sign-in worked too, or an object with recoveryCode and signInError when
// only the registration did. An exception from the engine gives neither; CommandLayer::run turns
// it into an error reply.
CommandReply account_link(CommandContext& ctx, const json::Value& args) {
  const Args a("account_link", args);
  const auto email = a.text("email");
  const auto password = a.text("password");
  const auto currency = a.text("currency");
  // Taken only after every argument has been read, so a call with a missing argument fails with
  // ArgsError without first waiting for a busy engine.
  auto engine = ctx.engine.lock();
  const auto device = this_device();
  const auto linked = engine->account_link(email, password, currency, device);
  engine.release();
  // view() only borrows from `linked`; the string is a copy that the JSON value can take over.
  const std::string code(linked.recovery_code.view());
  if (!linked.sign_in_error) return CommandReply::value(json::dump(json::Ordered(code)));
  // Registered, not signed in: the code still goes to the form, which shows
  // it with the reason and offers the sign-in afterwards.
  json::Ordered j = json::Ordered::object();
  j["recoveryCode"] = code;
  j["signInError"] = *linked.sign_in_error;
  return CommandReply::value(json::dump(j));
}

// Success is a null answer, and a refused sign-in leaves as an exception. No explicit release is
// needed, since a null reply takes no work worth freeing the lock for, and the lock goes with
// `engine` on return.
CommandReply account_login(CommandContext& ctx, const json::Value& args) {
  const Args a("account_login", args);
  const auto email = a.text("email");
  const auto password = a.text("password");
  auto engine = ctx.engine.lock();
  engine->account_login(email, password, this_device());
  return CommandReply::null();
}

// Unlike login and password change, this passes no device. The code is read under the key
// recoveryCode, the same name account_link uses in its object answer.
CommandReply account_recover(CommandContext& ctx, const json::Value& args) {
  const Args a("account_recover", args);
  const auto email = a.text("email");
  const auto code = a.text("recoveryCode");
  const auto new_password = a.text("newPassword");
  auto engine = ctx.engine.lock();
  engine->account_recover(email, code, new_password);
  return CommandReply::null();
}

CommandReply account_change_password(CommandContext& ctx, const json::Value& args) {
  const Args a("account_change_password", args);
  const auto email = a.text("email");
  const auto current = a.text("currentPassword");
  const auto next = a.text("newPassword");
  auto engine = ctx.engine.lock();
  // Current password before new: both are plain strings, so swapping them would still compile.
  engine->account_change_password(email, current, next, this_device());
  return CommandReply::null();
}

CommandReply account_delete(CommandContext& ctx, const json::Value& args) {
  const Args a("account_delete", args);
  const auto email = a.text("email");
  const auto password = a.text("password");
  auto engine = ctx.engine.lock();
  engine->account_delete(email, password);
  return CommandReply::null();
}

// The unnamed parameter means that arguments sent along are ignored, not refused.
CommandReply account_logout(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  engine->account_logout();
  return CommandReply::null();
}

CommandReply account_devices(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  const auto vms = engine->account_devices();
  engine.release();
  return CommandReply::value(json::dump(viewmodel::to_json(vms)));
}

CommandReply account_revoke_device(CommandContext& ctx, const json::Value& args) {
  // The temporary Args lives until the end of this statement, and `id` holds its own copy of the
  // text from then on.
  const auto id = Args("account_revoke_device", args).text("deviceId");
  auto engine = ctx.engine.lock();
  engine->account_revoke_device(id);
  return CommandReply::null();
}

// One body for the commands that take no arguments and answer with a view model. The Core method
// is a template argument, so each instance is an ordinary function with the handler signature that
// CommandTable::add takes.
template <auto Method>
CommandReply subscription_command(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  // A member pointer needs the Core object itself, hence core() instead of the arrow. The outer
  // parentheses are required because a call binds tighter than `.*`.
  const auto vm = (engine.core().*Method)();
  engine.release();
  return CommandReply::value(json::dump(viewmodel::to_json(vm)));
}

}  // namespace

// The strings are the names that CommandLayer::run looks up, so a handler left out here is
// answered as not found.
void register_cloud_commands(CommandTable& table) {
  table.add("account_status", account_status);
  table.add("account_link", account_link);
  table.add("account_login", account_login);
  table.add("account_recover", account_recover);
  table.add("account_change_password", account_change_password);
  table.add("account_delete", account_delete);
  table.add("account_logout", account_logout);
  table.add("account_devices", account_devices);
  table.add("account_revoke_device", account_revoke_device);
  table.add("subscription_get", subscription_command<&core::Core::subscription_get>);
  table.add("subscription_cancel", subscription_command<&core::Core::subscription_cancel>);
  table.add("subscription_resume", subscription_command<&core::Core::subscription_resume>);
}

}  // namespace ostrakon::commands
