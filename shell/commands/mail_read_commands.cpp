// The mail read commands: the conversation list and rows, messages,
// folders, search, the sidebar counts, the body and attachment downloads and
// the composer's draft and reply reads. Each reads its arguments first,
// holds the engine lock across its engine work and writes its JSON after
// releasing it.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "commands/args.h"
#include "commands/table.h"
#include "core/conversation_list.h"
#include "core/list_cache.h"
#include "runtime/blocking.h"
#include "search/run.h"
#include "text/charset.h"
#include "viewmodel/list_json.h"

namespace ostrakon::commands {

namespace {

template <typename T>
std::string json_text(const T& value) {
  return json::dump(viewmodel::to_json(value));
}

template <typename T>
std::string json_text(const std::optional<T>& value) {
  return value ? json_text(*value) : std::string("null");
}

CommandReply list_conversations(CommandContext& ctx, const json::Value& args) {
  const Args a("list_conversations", args);
  const auto filter = core::conversation_filter(a.text("filter"));
  const auto account_id = a.optional_text("accountId");
  const auto folder_id = a.optional_text("folderId");
  const auto scope = core::conversation_scope(account_id, folder_id);
  core::ConversationRows rows;
  {
    auto engine = ctx.engine.lock();
    rows = engine->list_conversation_rows(scope, filter);
  }
  return CommandReply::value(rows.json_text());
}

// A range of the list list_conversations gives for the same arguments, with
// the length of that list: the interface asks for the rows it shows.
CommandReply list_conversation_range(CommandContext& ctx, const json::Value& args,
                                     core::ConversationListCache& kept) {
  const Args a("list_conversation_range", args);
  const auto filter = core::conversation_filter(a.text("filter"));
  const auto account_id = a.optional_text("accountId");
  const auto folder_id = a.optional_text("folderId");
  const auto range = a.range();
  const auto scope = core::conversation_scope(account_id, folder_id);
  std::shared_ptr<const core::ConversationRows> rows;
  {
    auto engine = ctx.engine.lock();
    const auto& store = engine->store();
    rows = runtime::blocking([&] { return kept.rows(store, scope, filter); });
  }
  return CommandReply::value(rows->range_json_text(range.offset, range.limit));
}

CommandReply get_conversation(CommandContext& ctx, const json::Value& args) {
  const ConversationId id(Args("get_conversation", args).text("id"));
  std::optional<viewmodel::ConversationVm> row;
  {
    auto engine = ctx.engine.lock();
    row = engine->get_conversation(id);
  }
  return CommandReply::value(json_text(row));
}

CommandReply list_messages(CommandContext& ctx, const json::Value& args) {
  const ConversationId id(Args("list_messages", args).text("conversationId"));
  std::vector<viewmodel::MessageVm> rows;
  {
    auto engine = ctx.engine.lock();
    const auto own = engine->self_set();
    rows = engine->list_messages(id, own);
  }
  return CommandReply::value(viewmodel::to_json_text(rows));
}

// The message a conversation opens at, by the page's own rule: the one asked
// for when the timeline shows it, else the last one shown; spam and trash
// are shown only in their own folders or when nothing else is left.
const viewmodel::MessageVm* opened_message(const std::vector<viewmodel::MessageVm>& rows,
                                           bool spam_trash_scope,
                                           const std::optional<std::string>& wanted) {
  const bool all =
      spam_trash_scope ||
      (!rows.empty() && std::all_of(rows.begin(), rows.end(),
                                    [](const viewmodel::MessageVm& m) { return m.in_spam_trash; }));
  const viewmodel::MessageVm* last = nullptr;
  for (const auto& m : rows) {
    if (!all && m.in_spam_trash) continue;
    if (wanted && m.id.text() == *wanted) return &m;
    last = &m;
  }
  return last;
}

// get_conversation and list_messages in one answer, with the rendered body of
// the message that opens expanded when the store holds it: opening a
// conversation is then one round trip instead of two and a third. The two
// parts are byte for byte what those commands answer.
CommandReply open_conversation(CommandContext& ctx, const json::Value& args) {
  const Args a("open_conversation", args);
  const ConversationId id(a.text("id"));
  const bool spam_trash_scope = a.boolean("spamTrashScope");
  const bool block_remote_images = a.boolean("blockRemoteImages");
  const auto wanted = a.optional_text("messageId");
  std::optional<viewmodel::ConversationVm> row;
  std::vector<viewmodel::MessageVm> rows;
  std::optional<reading::StoredBody> stored;
  std::string opened_id;
  {
    auto engine = ctx.engine.lock();
    row = engine->get_conversation(id);
    const auto own = engine->self_set();
    rows = engine->list_messages(id, own);
    if (const auto* opened = opened_message(rows, spam_trash_scope, wanted); opened && row) {
      opened_id = opened->id.text();
      stored = engine->stored_body_to_render(opened->id);
    }
  }
  std::string out = R"({"conversation":)" + json_text(row) + R"(,"messages":)" +
                    viewmodel::to_json_text(rows) + R"(,"body":)";
  if (!stored) return CommandReply::value(out + "null}");
  const bool allow_images = row->allow_remote_images || !block_remote_images;
  const viewmodel::RenderedBodyVm body = runtime::blocking(
      [&] { return core::Core::render_message_body(std::move(*stored), allow_images); });
  std::string head =
      json::dump(json::Ordered{{"message_id", opened_id}, {"allow_images", allow_images}});
  head.pop_back();  // the body goes in before its closing brace
  return CommandReply::value(out + head + R"(,"body":)" + json_text(body) + "}}");
}

CommandReply list_folders(CommandContext& ctx, const json::Value& args) {
  const AccountId id(Args("list_folders", args).text("accountId"));
  std::vector<viewmodel::FolderVm> rows;
  {
    auto engine = ctx.engine.lock();
    rows = engine->list_folders(id);
  }
  return CommandReply::value(json_text(rows));
}

// The interface cannot ask for more hits than this.
constexpr int64_t kSearchLimit = 100;

CommandReply search(CommandContext& ctx, const json::Value& args) {
  const auto query = Args("search", args).text("query");
  search::SearchResults results;
  {
    auto engine = ctx.engine.lock();
    results = engine->search(query, kSearchLimit);
  }
  return CommandReply::value(json::dump(search::to_json(results)));
}

CommandReply sidebar_counts(CommandContext& ctx, const json::Value&) {
  viewmodel::SidebarCounts counts;
  {
    auto engine = ctx.engine.lock();
    counts = engine->sidebar_counts();
  }
  return CommandReply::value(json_text(counts));
}

CommandReply get_message_body(CommandContext& ctx, const json::Value& args) {
  const Args a("get_message_body", args);
  const MessageId id(a.text("messageId"));
  const bool allow_images = a.boolean("allowImages");
  reading::StoredBody stored;
  {
    auto engine = ctx.engine.lock();
    stored = engine->message_body_to_render(id);
  }
  // Sanitising a costly body takes long, and every other command waits for
  // the engine lock: the next conversation the person opens would wait for
  // this body. It needs nothing of the engine.
  const viewmodel::RenderedBodyVm body = runtime::blocking(
      [&] { return core::Core::render_message_body(std::move(stored), allow_images); });
  return CommandReply::value(json_text(body));
}

CommandReply fetch_attachment(CommandContext& ctx, const json::Value& args) {
  const AttachmentId id(Args("fetch_attachment", args).text("attachmentId"));
  std::filesystem::path path;
  {
    auto engine = ctx.engine.lock();
    path = engine->fetch_attachment(id);
  }
  return CommandReply::value(json::dump(json::Ordered(text::utf8_lossy(path.native()))));
}

// With fetchBody, a draft whose body is not stored yet is downloaded first
// under the same lock, so reopening a draft is one round trip instead of a
// body read whose answer nobody needs and then this one.
CommandReply draft_for_edit(CommandContext& ctx, const json::Value& args) {
  const Args a("draft_for_edit", args);
  const MessageId id(a.text("messageId"));
  const bool fetch_body = a.optional_boolean("fetchBody");
  viewmodel::DraftEditVm draft;
  {
    auto engine = ctx.engine.lock();
    if (fetch_body) engine->ensure_body_stored(id);
    draft = engine->draft_for_edit(id);
  }
  return CommandReply::value(json_text(draft));
}

CommandReply draft_for_conversation(CommandContext& ctx, const json::Value& args) {
  const ConversationId id(Args("draft_for_conversation", args).text("conversationId"));
  std::optional<viewmodel::DraftItemVm> draft;
  {
    auto engine = ctx.engine.lock();
    draft = engine->draft_for_conversation(id);
  }
  return CommandReply::value(json_text(draft));
}

CommandReply list_drafts(CommandContext& ctx, const json::Value&) {
  std::vector<viewmodel::DraftItemVm> rows;
  {
    auto engine = ctx.engine.lock();
    rows = engine->list_drafts();
  }
  return CommandReply::value(json_text(rows));
}

CommandReply reply_context(CommandContext& ctx, const json::Value& args) {
  const Args a("reply_context", args);
  const MessageId id(a.text("messageId"));
  const auto mode = a.reply_mode("mode");
  viewmodel::ReplyContextVm reply;
  {
    auto engine = ctx.engine.lock();
    const auto own = engine->normalized_self_set();
    reply = engine->reply_context(id, mode, own);
  }
  return CommandReply::value(json_text(reply));
}

}  // namespace

void register_mail_read_commands(CommandTable& table) {
  table.add("list_conversations", list_conversations);
  // One kept list for the application's table: the ranges of the list shown.
  table.add("list_conversation_range", [kept = std::make_shared<core::ConversationListCache>()](
                                           CommandContext& ctx, const json::Value& args) {
    return list_conversation_range(ctx, args, *kept);
  });
  table.add("get_conversation", get_conversation);
  table.add("list_messages", list_messages);
  table.add("open_conversation", open_conversation);
  table.add("list_folders", list_folders);
  table.add("search", search);
  table.add("sidebar_counts", sidebar_counts);
  table.add("get_message_body", get_message_body);
  table.add("fetch_attachment", fetch_attachment);
  table.add("draft_for_edit", draft_for_edit);
  table.add("draft_for_conversation", draft_for_conversation);
  table.add("list_drafts", list_drafts);
  table.add("reply_context", reply_context);
}

}  // namespace ostrakon::commands
