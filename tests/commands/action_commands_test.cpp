// The change commands as the interface calls them, on a real store file with
// two accounts: their arguments, answers and error texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/wakers.h"
#include "json/strict.h"
#include "testing/store_fixture.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

const AccountId kA("A");
const AccountId kB("B");

// Account A has an inbox, a trash and a junk folder but no archive; account
// B has all four. a1 and a2 lie in A's inbox, b1 in B's; all three belong to
// conversation "c".
class ActionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [id, use] :
         {std::pair{"trash", SpecialUse::Trash}, std::pair{"junk", SpecialUse::Junk}}) {
      Folder folder;
      folder.id = FolderId(id);
      folder.account_id = kA;
      folder.path = folder.name = id;
      folder.special_use = use;
      f.store->upsert_folder(folder);
    }
    testing::add_account_with_folders(
        *f.store, "B", "me@example.net",
        {SpecialUse::Inbox, SpecialUse::Trash, SpecialUse::Junk, SpecialUse::Archive});
    testing::add_conversation(*f.store, "c");
    testing::add_message(*f.store, "a1", "inbox", 1, "c");
    testing::add_message(*f.store, "a2", "inbox", 2, "c");
    Message b1;
    b1.id = MessageId("b1");
    b1.account_id = kB;
    b1.folder_id = FolderId("B-Inbox");
    b1.uid = 3;
    b1.conversation_id = ConversationId("c");
    f.store->upsert_message(b1);
    // A move wakes its loop once its undo hold is over; with a clock that
    // moves on further at every reading, that is already the case when the
    // command wakes, so the table sees each command's wakes at once.
    f.engine->lock()->set_clock([t = int64_t{1'700'000'000'000}]() mutable { return t += 10'000; });
  }

  std::string folder_of(const char* message) {
    return f.store->get_message(MessageId(message)).folder_id.text();
  }
  bool woken(const AccountId& account) {
    return core::waker_for(*f.engine->lock()->wakers(), account)->consume();
  }

  LayerFixture f;
};

std::string missing(const char* command, const char* key) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: command " +
         command + " missing required key " + key;
}
std::string mistyped(const char* command, const char* key, const char* detail) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + detail;
}

// The cases run in order on one store; each leaves the messages where the
// next one expects them.
TEST_F(ActionCommands, AnswersAndErrors) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // An error text, an exact value, or for change commands "ids:N": an
    // array of N ids of pending actions.
    std::string answer;
    bool wakes_a = false;
    bool wakes_b = false;
  };
  const Case cases[] = {
      // Arguments are checked, in the table's order, before any engine work.
      {"mark_seen", "{}", false, missing("mark_seen", "messageIds")},
      {"mark_seen", R"({"messageIds":["a1"]})", false, missing("mark_seen", "seen")},
      {"set_flag", R"({"messageIds":"a1","flagged":true})", false,
       mistyped("set_flag", "messageIds", "invalid type: string \"a1\", expected a sequence")},
      {"set_flag", R"({"messageIds":["a1"],"flagged":"yes"})", false,
       mistyped("set_flag", "flagged", "invalid type: string \"yes\", expected a boolean")},
      {"archive", R"({"ids":["a1"]})", false, missing("archive", "messageIds")},
      {"undo_action", R"({"actionId":7})", false,
       mistyped("undo_action", "actionId", "invalid type: integer `7`, expected a string")},
      {"pin", R"({"conversationId":"c"})", false, missing("pin", "pinned")},
      {"mute", R"({"muted":true})", false, missing("mute", "conversationId")},
      {"empty_folder", R"({"accountId":"A"})", false, missing("empty_folder", "folderId")},
      // Engine errors.
      {"mark_seen", R"({"messageIds":[],"seen":true})", false,
       "invalid argument: empty message set"},
      {"delete", R"({"messageIds":["a1","zz"]})", false, "not found: message zz"},
      // B's group goes to B's archive before A's fails; no id is answered.
      {"archive", R"({"messageIds":["b1","a1"]})", false,
       "invalid argument: no folder with special-use Archive", false, true},
      {"empty_folder", R"({"accountId":"A","folderId":"missing"})", false,
       "not found: folder missing"},
      {"empty_folder", R"({"accountId":"B","folderId":"junk"})", false, "not found: folder junk"},
      // Changes.
      {"mark_seen", R"({"messageIds":["a1","b1","a2"],"seen":true})", true, "ids:2"},
      {"set_flag", R"({"messageIds":["b1"],"flagged":true})", true, "ids:1"},
      {"unarchive", R"({"messageIds":["b1"]})", true, "ids:1", false, true},
      {"spam", R"({"messageIds":["a2","b1"]})", true, "ids:2", true, true},
      {"not_spam", R"({"messageIds":["b1","a2"]})", true, "ids:2", true, true},
      {"delete", R"({"messageIds":["a1"]})", true, "ids:1", true},
      {"restore", R"({"messageIds":["a1"]})", true, "ids:1", true},
      {"undo_action", R"({"actionId":"unknown"})", true, "false"},
      {"pin", R"({"conversationId":"c","pinned":true})", true, "null"},
      {"pin", R"({"conversationId":"c","pinned":true})", true, "null"},
      {"pin", R"({"conversationId":"none","pinned":true})", true, "null"},
      {"mute", R"({"conversationId":"none","muted":true})", true, "null"},
      {"empty_folder", R"({"accountId":"B","folderId":"B-Junk"})", true, "null", false, true},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.command) + " " + c.args;
    const auto reply = f.call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << label << ": " << reply.body;
    if (c.answer.rfind("ids:", 0) == 0) {
      const auto ids = json::as_string_list(json::parse(reply.body));
      EXPECT_EQ(std::to_string(ids.size()), c.answer.substr(4)) << label;
      for (const auto& id : ids) {
        const auto action = f.store->get_action(ActionId(id));
        EXPECT_TRUE(action && action->status == ActionStatus::Pending) << label;
      }
    } else {
      EXPECT_EQ(reply.body, c.answer) << label;
    }
    EXPECT_EQ(woken(kA), c.wakes_a) << label;
    EXPECT_EQ(woken(kB), c.wakes_b) << label;
  }
  EXPECT_EQ(folder_of("a1"), "inbox");
  EXPECT_EQ(folder_of("a2"), "inbox");
  EXPECT_EQ(folder_of("b1"), "B-Inbox");
  const auto b1_flags = f.store->get_message(MessageId("b1")).flags;
  for (const Flag flag : {Flag::Seen, Flag::Flagged}) {
    EXPECT_NE(std::find(b1_flags.begin(), b1_flags.end(), flag), b1_flags.end());
  }
  EXPECT_TRUE(f.store->get_conversation(ConversationId("c"))->pinned);
}

TEST_F(ActionCommands, UndoOfAMoveSucceedsOnce) {
  const auto reply = f.call("delete", R"({"messageIds":["a1"]})");
  const auto ids = json::as_string_list(json::parse(reply.body));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(folder_of("a1"), "trash");
  const std::string undo = R"({"actionId":")" + ids[0] + "\"}";
  EXPECT_EQ(f.call("undo_action", undo), CommandReply::value("true"));
  EXPECT_EQ(folder_of("a1"), "inbox");
  EXPECT_EQ(f.call("undo_action", undo), CommandReply::value("false"));
}

// mutedAddresses holds the oldest address of each muted conversation's
// identity and nothing else; muting queues nothing, wakes nothing and emits
// nothing.
TEST_F(ActionCommands, MuteRewritesTheMutedAddresses) {
  for (const auto& [address, first_seen] :
       {std::pair{"first@example.org", 1}, std::pair{"second@example.org", 2},
        std::pair{"third@example.org", 3}}) {
    f.store->upsert_identity_address(
        IdentityAddress{IdentityId("I-c"), address, "Someone", first_seen, first_seen, 1});
  }
  auto settings = f.store->get_settings();
  settings.muted_addresses = {"stale@example.org"};
  f.store->update_settings(settings);
  auto events = f.engine->lock()->events().subscribe();

  EXPECT_EQ(f.call("mute", R"({"conversationId":"c","muted":true})"), CommandReply::null());
  EXPECT_TRUE(f.store->is_conversation_muted(ConversationId("c")));
  EXPECT_EQ(f.store->get_settings().muted_addresses, std::vector<std::string>{"first@example.org"});
  EXPECT_EQ(f.call("mute", R"({"conversationId":"c","muted":false})"), CommandReply::null());
  EXPECT_TRUE(f.store->get_settings().muted_addresses.empty());

  EXPECT_TRUE(f.store->pending_actions().empty());
  EXPECT_FALSE(events.try_recv().has_value());
  EXPECT_FALSE(woken(kA));
}

}  // namespace
}  // namespace ostrakon::commands
