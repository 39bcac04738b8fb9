// The settings and cache commands: each holds the engine lock from its first
// store step to its outcome and writes its answer after releasing it.
#include <string>

#include "commands/args.h"
#include "commands/table.h"
#include "settings/settings.h"

namespace ostrakon::commands {

namespace {

CommandReply get_settings(CommandContext& ctx, const json::Value&) {
  settings::Settings s;
  {
    auto engine = ctx.engine.lock();
    s = engine->get_settings();
  }
  return CommandReply::value(settings::to_json_text(s));
}

CommandReply update_settings(CommandContext& ctx, const json::Value& args) {
  const auto s = Args("update_settings", args).record("settings", settings::from_value);
  auto engine = ctx.engine.lock();
  engine->update_settings(s);
  engine.release();
  return CommandReply::null();
}

CommandReply clear_cache(CommandContext& ctx, const json::Value&) {
  auto engine = ctx.engine.lock();
  engine->clear_cache();
  engine.release();
  return CommandReply::null();
}

CommandReply cache_size(CommandContext& ctx, const json::Value&) {
  uint64_t bytes = 0;
  {
    auto engine = ctx.engine.lock();
    bytes = engine->cache_size_bytes();
  }
  return CommandReply::value(std::to_string(bytes));
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("get_settings", get_settings);
  table.add("update_settings", update_settings);
  table.add("clear_cache", clear_cache);
  table.add("cache_size", cache_size);
}

}  // namespace ostrakon::commands
