// The identity commands: the correspondents' list and its corrections.
// Each reads its arguments first and holds the engine lock across its engine
// work; a rename's event goes out before the lock is released.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/table.h"
#include "text/unicode.h"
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

// Whether `i` is one the merge picker offers for `exclude`, and, with a
// query (trimmed and lower-cased), whether its lower-cased name or primary
// address holds it.
bool offered(const viewmodel::IdentityVm& i, const IdentityId& exclude, const std::string& query) {
  if (i.is_self || i.only_spam || i.id == exclude) return false;
  if (query.empty()) return true;
  return text::lower_case(i.name).find(query) != std::string::npos ||
         text::lower_case(i.primary_address).find(query) != std::string::npos;
}

// The merge picker's people a range at a time: the identities of
// list_identities in its order, less those it never offers, with the length
// of that whole choice, {"total":N,"rows":[...]}.
CommandReply list_identity_range(CommandContext& ctx, const json::Value& args) {
  const Args a("list_identity_range", args);
  const IdentityId exclude(a.text("excludeId"));
  const std::string query = text::lower_case(text::trim_white_space(a.text("query")));
  const auto range = a.range();
  std::vector<viewmodel::IdentityVm> all;
  {
    auto engine = ctx.engine.lock();
    all = engine->list_identities();
  }
  std::vector<viewmodel::IdentityVm> rows;
  size_t total = 0;
  for (auto& i : all) {
    if (!offered(i, exclude, query)) continue;
    if (total >= range.offset && rows.size() < range.limit) rows.push_back(std::move(i));
    ++total;
  }
  return CommandReply::value(
      fmt::format(R"({{"total":{},"rows":{}}})", total, viewmodel::to_json_text(rows)));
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
  table.add("list_identity_range", list_identity_range);
  table.add("rename_identity", rename_identity);
  table.add("merge_candidates", merge_candidates);
  table.add("merge_identities", merge_identities);
  table.add("split_identity", split_identity);
  table.add("set_allow_remote_images", set_allow_remote_images);
}

}  // namespace ostrakon::commands
