// The send, outbox and draft-save commands. Each holds the engine lock from
// its first store step to its outcome (wake-ups included) and writes its
// answer after releasing it. `send` also starts the drain that sends the
// message once its undo delay has passed; that job outlives the command and
// takes no lock.
#include <string>

#include "commands/args.h"
#include "commands/table.h"
#include "core/drain.h"
#include "core/inputs.h"

namespace ostrakon::commands {

namespace {

core::DraftInput read_draft(const Args& args) {
  return args.record("draft", [](const json::Value& v) { return core::draft_input_from_json(v); });
}

CommandReply text_reply(const std::string& text) { return CommandReply::value(json::dump(text)); }
CommandReply bool_reply(bool b) { return CommandReply::value(b ? "true" : "false"); }

CommandReply send(CommandContext& ctx, const json::Value& raw) {
  const Args args("send", raw);
  auto draft = read_draft(args);
  const int64_t delay = args.integer("delaySecs");
  const bool optimistic = args.boolean("optimistic");
  auto engine = ctx.engine.lock();
  const auto id = engine->send(draft, delay, optimistic);
  auto handle = engine->sync_handle();
  engine.release();
  // Without a way to build clients here the account loop sends it.
  if (ctx.outbox_clients) {
    ctx.pool.submit([handle = std::move(handle), account = AccountId(draft.account_id), delay,
                     clients = ctx.outbox_clients] {
      core::drain_outbox(handle, account, delay, clients, std::stop_token());
    });
  }
  return text_reply(id.text());
}

CommandReply cancel_send(CommandContext& ctx, const json::Value& raw) {
  const ActionId id(Args("cancel_send", raw).text("actionId"));
  auto engine = ctx.engine.lock();
  const bool withdrawn = engine->cancel_send(id);
  engine.release();
  return bool_reply(withdrawn);
}

CommandReply retry_outbox(CommandContext& ctx, const json::Value& raw) {
  const ActionId id(Args("retry_outbox", raw).text("actionId"));
  auto engine = ctx.engine.lock();
  const bool retried = engine->retry_outbox(id);
  engine.release();
  return bool_reply(retried);
}

CommandReply discard_outbox(CommandContext& ctx, const json::Value& raw) {
  const ActionId id(Args("discard_outbox", raw).text("actionId"));
  auto engine = ctx.engine.lock();
  const bool dropped = engine->discard_outbox(id);
  engine.release();
  return bool_reply(dropped);
}

CommandReply list_outbox(CommandContext& ctx, const json::Value&) {
  std::vector<viewmodel::OutboxItemVm> items;
  {
    auto engine = ctx.engine.lock();
    items = engine->list_outbox();
  }
  json::Ordered out = json::Ordered::array();
  for (const auto& item : items) out.push_back(viewmodel::to_json(item));
  return CommandReply::value(json::dump(out));
}

CommandReply save_draft(CommandContext& ctx, const json::Value& raw) {
  auto draft = read_draft(Args("save_draft", raw));
  auto engine = ctx.engine.lock();
  const auto id = engine->save_draft(draft);
  engine.release();
  return text_reply(id.text());
}

CommandReply save_draft_local(CommandContext& ctx, const json::Value& raw) {
  auto draft = read_draft(Args("save_draft_local", raw));
  auto engine = ctx.engine.lock();
  const auto id = engine->save_draft_local(draft);
  engine.release();
  return text_reply(id.text());
}

}  // namespace

void register_outbox_commands(CommandTable& table) {
  table.add("send", send);
  table.add("cancel_send", cancel_send);
  table.add("retry_outbox", retry_outbox);
  table.add("discard_outbox", discard_outbox);
  table.add("list_outbox", list_outbox);
  table.add("save_draft", save_draft);
  table.add("save_draft_local", save_draft_local);
}

}  // namespace ostrakon::commands
