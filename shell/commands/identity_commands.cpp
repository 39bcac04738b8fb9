// The identity commands: the correspondents' list and its corrections.
// Each reads its arguments first and holds the engine lock across its engine
// work; a rename's event goes out before the lock is released.
#include <optional>
#include <string>

#include "commands/args.h"
#include "commands/table.h"
#include "viewmodel/list_json.h"

namespace ostrakon::commands {

namespace {

CommandReply list_identities(CommandContext& ctx, const json::Value&) {
  std::vector<viewmodel::IdentityVm> rows;
  {
    auto engine = ctx.engine.lock();
    rows = engine->list_identities();
  }
  return CommandReply::value(viewmodel::to_json_text(rows));
}

CommandReply rename_identity(CommandContext& ctx, const json::Value& args) {
  const Args a("rename_identity", args);
  const IdentityId id(a.text("identityId"));
  const auto name = a.text("name");
  auto engine = ctx.engine.lock();
  engine->rename_identity(id, name);
  engine.release();
  return CommandReply::null();
}

CommandReply merge_candidates(CommandContext& ctx, const json::Value& args) {
  const IdentityId id(Args("merge_candidates", args).text("identityId"));
  std::vector<viewmodel::MergeCandidateVm> rows;
  {
    auto engine = ctx.engine.lock();
    rows = engine->merge_candidates(id);
  }
  return CommandReply::value(json::dump(viewmodel::to_json(rows)));
}

CommandReply merge_identities(CommandContext& ctx, const json::Value& args) {
  const Args a("merge_identities", args);
  const IdentityId from(a.text("fromIdentityId"));
  const IdentityId into(a.text("intoIdentityId"));
  auto engine = ctx.engine.lock();
  engine->merge_identities(from, into);
  engine.release();
  return CommandReply::null();
}

CommandReply split_identity(CommandContext& ctx, const json::Value& args) {
  const Args a("split_identity", args);
  const auto address = a.text("address");
  const auto display_name = a.optional_text("displayName");
  IdentityId id;
  {
    auto engine = ctx.engine.lock();
    id = engine->split_identity(address, display_name);
  }
  return CommandReply::value(json::dump(json::Ordered(id.text())));
}

CommandReply set_allow_remote_images(CommandContext& ctx, const json::Value& args) {
  const Args a("set_allow_remote_images", args);
  const IdentityId id(a.text("identityId"));
  const bool allow = a.boolean("allow");
  auto engine = ctx.engine.lock();
  engine->set_allow_remote_images(id, allow);
  engine.release();
  return CommandReply::null();
}

}  // namespace

void register_identity_commands(CommandTable& table) {
  table.add("list_identities", list_identities);
  table.add("rename_identity", rename_identity);
  table.add("merge_candidates", merge_candidates);
  table.add("merge_identities", merge_identities);
  table.add("split_identity", split_identity);
  table.add("set_allow_remote_images", set_allow_remote_images);
}

}  // namespace ostrakon::commands
