// The draft and outbox commands on a real store file, without peers: what
// each answers and writes.
#include <gtest/gtest.h>

#include "model/action.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// Stores the account before its folders, which carry its id. Folder ids are the account id plus a
// suffix, so "A" gets "Adrafts" and "Asent". With with_folders false the account gets neither
// special folder from here, which is the case the refused save needs.
void add_account(store::Store& store, const char* id, bool with_folders) {
  Account a;
  a.id = AccountId(id);
  a.email = std::string(id) + "@example.org";
  a.secret_ref = secret_ref_for(a.id);
  store.upsert_account(a);
  if (!with_folders) return;
  for (auto [fid, path, use] : {std::tuple{"drafts", "Drafts", SpecialUse::Drafts},
                                std::tuple{"sent", "Sent", SpecialUse::Sent}}) {
    Folder f;
    f.id = FolderId(std::string(id) + fid);
    f.account_id = a.id;
    f.path = path;
    f.name = path;
    f.special_use = use;
    store.upsert_folder(f);
  }
}

// Closes the draft object but not the outer one, so the caller appends either a lone brace or
// further arguments and then the brace. Extra lands inside the draft object and has to start with
// its own comma.
std::string draft(const char* account, const std::string& extra = "") {
  return std::string(R"({"draft":{"account_id":")") + account +
         R"(","to":[{"address":"bob@example.org"}],"cc":[],"subject":"Hi","text_body":"x",)"
         R"("attachments":[],"references":[])" +
         extra + "}";
}

// Drops the first and last character, the quotes of a JSON string reply, and decodes no escapes.
// An empty text would throw, so the callers assert that the reply is ok first.
std::string unquote(const std::string& json_text) {
  return json_text.substr(1, json_text.size() - 2);
}

TEST(OutboxCommands, LocalDraftSavesNeedADraftsFolder) {
  LayerFixture f;
  add_account(*f.store, "A", true);
  add_account(*f.store, "N", false);
  EXPECT_EQ(
      f.call("save_draft_local", draft("N") + "}"),
      CommandReply::error("invalid argument: save_draft_local: account has no \\Drafts folder"));
  EXPECT_TRUE(f.store->list_drafts().empty());

  // The second save names the first one's id as the draft it replaces. It answers that same id and
  // the store still holds one draft, so the row is rewritten rather than added.
  const auto first = f.call("save_draft_local", draft("A") + "}");
  ASSERT_TRUE(first.ok) << first.body;
  const auto again =
      f.call("save_draft_local",
             draft("A", R"(,"replaces_message_id":")" + unquote(first.body) + "\"") + "}");
  EXPECT_EQ(again, first);
  EXPECT_EQ(f.store->list_drafts().size(), 1u);
  EXPECT_TRUE(f.store->pending_actions().empty());  // nothing queued

  // save_draft answers its upload's id, not the draft's.
  const auto queued = f.call(
      "save_draft", draft("A", R"(,"replaces_message_id":")" + unquote(first.body) + "\"") + "}");
  ASSERT_TRUE(queued.ok) << queued.body;
  EXPECT_NE(queued, first);
  EXPECT_TRUE(f.store->get_action(ActionId(unquote(queued.body))));
}

TEST(OutboxCommands, SendCancelAndList) {
  LayerFixture f;
  add_account(*f.store, "A", true);
  EXPECT_EQ(f.call("send", R"({"draft":{"account_id":"A","to":[],"cc":[],"subject":"s",)"
                           R"("text_body":"x","attachments":[],"references":[]},)"
                           R"("delaySecs":5,"optimistic":true})"),
            CommandReply::error("invalid argument: send: no recipients"));
  // A refused send must leave no action behind.
  EXPECT_TRUE(f.store->pending_actions().empty());

  // The draft helper leaves the outer object open, so the send options and the last brace are
  // added here. Thirty seconds is far longer than the calls below take, so the send is still
  // waiting when it is listed and cancelled.
  const auto sent = f.call("send", draft("A") + R"(,"delaySecs":30,"optimistic":true})");
  ASSERT_TRUE(sent.ok) << sent.body;
  const auto listed = f.call("list_outbox");
  ASSERT_TRUE(listed.ok);
  const auto items = json::Ordered::parse(listed.body);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["state"], "queued");
  EXPECT_EQ(items[0]["subject"], "Hi");
  // Follows the reply to its action, the action's payload to the optimistic message, and that
  // message to its conversation, which must hold just this one message.
  EXPECT_EQ(f.store
                ->list_messages_in_conversation(
                    *f.store
                         ->get_message(
                             *SendPayload::from_json(
                                  f.store->get_action(ActionId(unquote(sent.body)))->payload_json)
                                  .optimistic_message_id)
                         .conversation_id)
                .size(),
            1u);

  // The reply body is already a quoted JSON string, so it goes in without further quotes.
  const std::string id_arg = R"({"actionId":)" + sent.body + "}";
  // The order matters: retry and discard must refuse a queued send and leave it in place, or the
  // first cancel would have nothing to take back. The second cancel finds it gone and answers
  // false.
  EXPECT_EQ(f.call("retry_outbox", id_arg), CommandReply::value("false"));
  EXPECT_EQ(f.call("discard_outbox", id_arg), CommandReply::value("false"));
  EXPECT_EQ(f.call("cancel_send", id_arg), CommandReply::value("true"));
  EXPECT_EQ(f.call("cancel_send", id_arg), CommandReply::value("false"));
  EXPECT_EQ(f.call("list_outbox"), CommandReply::value("[]"));
}

}  // namespace
}  // namespace ostrakon::commands
