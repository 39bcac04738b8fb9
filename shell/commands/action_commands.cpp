// The commands that change messages and conversations locally and queue the
// server's side: flags, moves and their undo, pin, mute, folder emptying.
// Each reads its arguments first, holds the engine lock across its engine
// work and writes its answer after releasing it.
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/table.h"
#include "json/strict.h"

namespace ostrakon::commands {

namespace {

// Keeps the caller's order and any duplicates; an empty list is passed on as empty. A missing key
// or an element that is not a string throws ArgsError here, before the lock is taken.
std::vector<MessageId> message_ids(const Args& args) {
  std::vector<MessageId> ids;
  for (auto& text : args.text_list("messageIds")) ids.emplace_back(std::move(text));
  return ids;
}

// Takes plain strings by reference and needs nothing from the engine, which is why it can run
// after the release.
CommandReply id_list(const std::vector<std::string>& ids) {
  return CommandReply::value(json::dump(json::Ordered(ids)));
}

// Builds one handler for each flag. `key` names the boolean argument and differs by command, as
// with "seen" and "flagged". The lambda captures copies because it outlives this call in the
// table.
Handler flag_handler(std::string name, Flag flag, std::string key) {
  return [name, flag, key](CommandContext& ctx, const json::Value& value) {
    const Args args(name, value);
    const auto ids = message_ids(args);
    const bool on = args.boolean(key);
    auto engine = ctx.engine.lock();
    const auto queued = engine->flag_command(ids, flag, on);
    // The guard lives until the lambda returns, so without this call the JSON would be written
    // under the lock.
    engine.release();
    return id_list(queued);
  };
}

// The target is fixed when the handler is made; the caller sends only message ids and cannot
// choose another folder.
Handler move_handler(std::string name, SpecialUse target) {
  return [name, target](CommandContext& ctx, const json::Value& value) {
    const auto ids = message_ids(Args(name, value));
    auto engine = ctx.engine.lock();
    const auto queued = engine->move_command(ids, target);
    engine.release();
    return id_list(queued);
  };
}

// Unlike move_handler it has no target: where each message goes is left to the engine.
Handler way_back_handler(std::string name) {
  return [name](CommandContext& ctx, const json::Value& value) {
    const auto ids = message_ids(Args(name, value));
    auto engine = ctx.engine.lock();
    const auto queued = engine->way_back_command(ids);
    engine.release();
    return id_list(queued);
  };
}

// The engine's bool is the answer itself, so an action that was not undone gives false and not an
// error.
CommandReply undo_action(CommandContext& ctx, const json::Value& value) {
  const ActionId id(Args("undo_action", value).text("actionId"));
  auto engine = ctx.engine.lock();
  const bool undone = engine->undo_action(id);
  engine.release();
  return CommandReply::value(undone ? "true" : "false");
}

// Sets the state given instead of toggling it, so a repeated call asks for the same result.
CommandReply pin(CommandContext& ctx, const json::Value& value) {
  const Args args("pin", value);
  const ConversationId id(args.text("conversationId"));
  const bool pinned = args.boolean("pinned");
  auto engine = ctx.engine.lock();
  engine->pin(id, pinned);
  engine.release();
  return CommandReply::null();
}

// Like pin, takes the wanted state and answers null.
CommandReply mute(CommandContext& ctx, const json::Value& value) {
  const Args args("mute", value);
  const ConversationId id(args.text("conversationId"));
  const bool muted = args.boolean("muted");
  auto engine = ctx.engine.lock();
  engine->mute(id, muted);
  engine.release();
  return CommandReply::null();
}

// The account is read before the folder, so with both missing the error names accountId.
CommandReply empty_folder(CommandContext& ctx, const json::Value& value) {
  const Args args("empty_folder", value);
  const AccountId account_id(args.text("accountId"));
  const FolderId folder_id(args.text("folderId"));
  auto engine = ctx.engine.lock();
  engine->empty_folder(account_id, folder_id);
  engine.release();
  return CommandReply::null();
}

}  // namespace

// The name stands twice for the made handlers: the table finds the command by the first, and
// argument errors quote the second. The two must match. Unarchive is a plain move to the inbox,
// while restore and not_spam take the way back.
void register_action_commands(CommandTable& table) {
  table.add("mark_seen", flag_handler("mark_seen", Flag::Seen, "seen"));
  table.add("set_flag", flag_handler("set_flag", Flag::Flagged, "flagged"));
  table.add("archive", move_handler("archive", SpecialUse::Archive));
  table.add("unarchive", move_handler("unarchive", SpecialUse::Inbox));
  table.add("delete", move_handler("delete", SpecialUse::Trash));
  table.add("restore", way_back_handler("restore"));
  table.add("spam", move_handler("spam", SpecialUse::Junk));
  table.add("not_spam", way_back_handler("not_spam"));
  table.add("undo_action", undo_action);
  table.add("pin", pin);
  table.add("mute", mute);
  table.add("empty_folder", empty_folder);
}

}  // namespace ostrakon::commands
