#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "core/tests/store/support/fixtures.h"
#include "store/actions_ops.h"
#include "store/conversations.h"
#include "store/identities.h"
#include "store/messages.h"
#include "store/schema.h"
#include "store/store.h"
#include "testing/conversation_lists.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_folder;
using test::make_message;

class ConversationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A", "A-inbox");
    test::seed_account(*store, "B", "B-inbox");
    store->upsert_folder(make_folder("A-junk", "A", "Junk", SpecialUse::Junk));
    store->upsert_folder(make_folder("A-trash", "A", "Trash", SpecialUse::Trash));
    store->upsert_folder(make_folder("A-archive", "A", "Archive", SpecialUse::Archive));
    store->upsert_folder(make_folder("A-drafts", "A", "Drafts", SpecialUse::Drafts));
  }

  // An identity with one address and its conversation.
  Conversation add_conversation(const std::string& name, int64_t last, int64_t unread,
                                bool pinned = false, bool muted = false) {
    Identity identity;
    identity.id = IdentityId("id-" + name);
    identity.canonical_name = name;
    store->upsert_identity(identity);
    store->upsert_identity_address({identity.id, name + "@example.org", std::nullopt, 1, 1, 0});
    Conversation c;
    c.id = ConversationId(name);
    c.identity_id = identity.id;
    c.last_message_at = last;
    c.unread_count = unread;
    c.pinned = pinned;
    c.muted = muted;
    store->upsert_conversation(c);
    return c;
  }

  void add_message(const std::string& id, const std::string& conversation,
                   const std::string& account, const std::string& folder,
                   std::vector<Flag> flags = {}, std::optional<int64_t> date = 1) {
    auto m = make_message(id, account, folder, std::nullopt);
    m.conversation_id = ConversationId(conversation);
    m.flags = std::move(flags);
    m.date = date;
    m.snippet = "snippet " + id;
    store->upsert_message(m);
  }

  static std::vector<std::string> ids(const std::vector<Conversation>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id.text());
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(ConversationsTest, ListsByScopeAndFilter) {
  add_conversation("c1", 600, 1);
  add_conversation("c2", 100, 0, /*pinned=*/true);
  add_conversation("c3", 500, 1, false, /*muted=*/true);
  add_conversation("c4", 400, 0);
  add_conversation("c5", 300, 1);
  add_conversation("c6", 200, 0);
  add_message("m1", "c1", "A", "A-inbox");
  add_message("m2", "c2", "A", "A-inbox", {Flag::Seen});
  add_message("m3", "c3", "A", "A-inbox");
  add_message("m4a", "c4", "A", "A-junk", {Flag::Flagged});  // only hidden folders
  add_message("m4b", "c4", "A", "A-trash");
  add_message("m4c", "c4", "A", "A-archive");
  add_message("m5", "c5", "B", "B-inbox", {Flag::Flagged});
  add_message("m6a", "c6", "A", "A-inbox", {Flag::Seen});
  add_message("m6b", "c6", "B", "B-inbox",
              {Flag::Seen, Flag::Flagged});  // flagged in another account

  const auto all = ConversationScope::all();
  const auto account_a = ConversationScope::account(AccountId("A"));
  const auto inbox_a = ConversationScope::folder(AccountId("A"), FolderId("A-inbox"));
  const auto junk_a = ConversationScope::folder(AccountId("A"), FolderId("A-junk"));
  const auto inbox_of_b_as_a = ConversationScope::folder(AccountId("A"), FolderId("B-inbox"));
  struct Case {
    const char* name;
    ConversationScope scope;
    uint8_t filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"all/all", all, 0, {"c2", "c1", "c5", "c6"}},
      {"all/unread", all, 1, {"c1", "c5"}},
      {"all/pinned", all, 2, {"c2"}},
      {"all/muted", all, 3, {"c3"}},
      {"all/flagged", all, 4, {"c5", "c6"}},
      {"all/unknown code lists as all", all, 9, {"c2", "c1", "c5", "c6"}},
      {"account/all", account_a, 0, {"c2", "c1", "c6"}},
      {"account/unread", account_a, 1, {"c1"}},
      {"account/muted", account_a, 3, {"c3"}},
      {"account/flagged", account_a, 4, {"c6"}},
      {"inbox/all keeps muted", inbox_a, 0, {"c2", "c1", "c3", "c6"}},
      {"inbox/unread keeps muted", inbox_a, 1, {"c1", "c3"}},
      {"inbox/pinned", inbox_a, 2, {"c2"}},
      {"inbox/flagged", inbox_a, 4, {"c6"}},
      {"junk folder shows hidden mail", junk_a, 0, {"c4"}},
      {"junk/flagged", junk_a, 4, {"c4"}},
      {"junk/unread uses the stored count", junk_a, 1, {}},
      {"folder of another account", inbox_of_b_as_a, 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(testing::list_conversations(*store, c.scope, c.filter)), c.expected) << c.name;
}

// The scope of every account's list whichever folder holds the mail: the
// first folder read holds few of the conversations, so most are found in
// the other folders, first one by one and then all together; mail in a
// hidden folder alone leaves a conversation out.
TEST_F(ConversationsTest, ListsOfEveryConversationWhateverItsFolders) {
  store->upsert_folder(make_folder("A-work", "A", "Work"));
  std::vector<std::string> expected;
  // One transaction: a commit per row would make the test slow.
  store->transaction([&](Conn& c) {
    for (int i = 0; i < 400; ++i) {
      const std::string name = fmt::format("c{:03}", i);
      Conversation v;
      v.id = ConversationId(name);
      v.identity_id = IdentityId("id-" + name);
      v.last_message_at = 1000 - i;
      c.execute("INSERT INTO identities (id, canonical_name) VALUES (?1, ?2)", v.identity_id, name);
      upsert_conversation(c, v);
      const char* folder = i % 50 == 0 ? "A-inbox" : i % 7 == 0 ? "A-trash" : "A-work";
      auto m = make_message("m" + name, "A", folder, std::nullopt);
      m.conversation_id = v.id;
      upsert_message(c, m);
      if (folder != std::string("A-trash")) expected.push_back(name);
    }
  });
  EXPECT_EQ(ids(testing::list_conversations(*store, ConversationScope::all(), 0)), expected);
  EXPECT_EQ(ids(testing::list_conversations(*store, ConversationScope::account(AccountId("A")), 0)),
            expected);
  EXPECT_TRUE(
      testing::list_conversations(*store, ConversationScope::account(AccountId("B")), 0).empty());
}

TEST_F(ConversationsTest, UpsertKeepsTheRowOfTheIdentity) {
  auto original = add_conversation("c1", 100, 0);
  Conversation fresh = original;
  fresh.id = ConversationId("fresh");
  fresh.last_message_at = 900;
  fresh.pinned = true;
  store->upsert_conversation(fresh);
  EXPECT_FALSE(store->get_conversation(ConversationId("fresh")));
  auto stored = store->get_conversation(original.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->last_message_at, 900);
  EXPECT_TRUE(stored->pinned);
  EXPECT_EQ(store->conversation_for_identity(original.identity_id)->id, original.id);
  EXPECT_FALSE(store->conversation_for_identity(IdentityId("nobody")));
}

TEST_F(ConversationsTest, MutingByAddress) {
  add_conversation("anna", 1, 0, false, true);
  add_conversation("boris", 1, 0, false, true);
  add_conversation("vera", 1, 0);
  add_conversation("gleb", 1, 0);
  // A muted conversation whose identity has no address is left out.
  store->with_conn(
      [](Conn& c) { c.execute("DELETE FROM identity_addresses WHERE identity_id = 'id-gleb'"); });
  store->set_identity_name(IdentityId("id-gleb"), "gleb");
  store->with_conn(
      [](Conn& c) { c.execute("UPDATE conversations SET muted = 1 WHERE id = 'gleb'"); });

  auto muted = store->muted_identity_addresses();
  std::sort(muted.begin(), muted.end());
  EXPECT_EQ(muted, (std::vector<std::string>{"anna@example.org", "boris@example.org"}));

  // anna stays, boris and gleb are unmuted, vera is muted.
  EXPECT_EQ(store->apply_muted_addresses({"  ANNA@Example.org ", "Vera@example.org"}), 3u);
  EXPECT_EQ(store->apply_muted_addresses({"  ANNA@Example.org ", "Vera@example.org"}), 0u);
  EXPECT_TRUE(store->is_conversation_muted(ConversationId("anna")));
  EXPECT_FALSE(store->is_conversation_muted(ConversationId("boris")));
  EXPECT_TRUE(store->is_conversation_muted(ConversationId("vera")));
  EXPECT_FALSE(store->is_conversation_muted(ConversationId("missing")));

  EXPECT_EQ(store->apply_muted_addresses({}), 2u);
  EXPECT_TRUE(store->muted_identity_addresses().empty());
}

TEST_F(ConversationsTest, CountsMarkersAndFolderStatistics) {
  add_conversation("c1", 1, 0);
  add_conversation("muted", 1, 0, false, true);
  add_message("u1", "c1", "A", "A-inbox", {}, 300);
  add_message("u2", "c1", "A", "A-inbox", {Flag::Answered}, 200);
  add_message("seen", "c1", "A", "A-inbox", {Flag::Seen, Flag::Flagged}, 100);
  add_message("junk", "c1", "A", "A-junk", {}, 50);
  add_message("archived", "c1", "A", "A-archive", {}, 40);
  add_message("draft", "c1", "A", "A-drafts", {Flag::Draft}, 30);
  add_message("muted1", "muted", "A", "A-inbox");
  auto loose = make_message("loose", "A", "A-inbox", std::nullopt);  // no conversation
  store->upsert_message(loose);

  EXPECT_EQ(store->total_unread(), 2);
  EXPECT_EQ(store->conversation_visible_unread_count(ConversationId("c1")), 2);
  EXPECT_EQ(store->conversation_visible_unread_count(ConversationId("missing")), 0);
  EXPECT_EQ(store->conversation_markers(ConversationId("c1")), std::pair(true, false));
  EXPECT_EQ(store->conversation_markers(ConversationId("missing")), std::pair(false, false));

  auto inbox = store->conversation_folder_stats(ConversationId("c1"), FolderId("A-inbox"));
  ASSERT_TRUE(inbox);
  EXPECT_EQ(*inbox, (ConversationFolderStats{"snippet u1", 300, 2, true, false}));
  EXPECT_FALSE(store->conversation_folder_stats(ConversationId("c1"), FolderId("B-inbox")));

  // Without dates the latest is 0 and the snippet comes from the highest UID.
  for (uint32_t uid : {7u, 9u, 8u}) {
    auto m = make_message("d" + std::to_string(uid), "B", "B-inbox", uid);
    m.conversation_id = ConversationId("c1");
    m.date.reset();
    m.snippet = "snippet " + std::to_string(uid);
    m.has_attachments = uid == 8;
    store->upsert_message(m);
  }
  auto undated = store->conversation_folder_stats(ConversationId("c1"), FolderId("B-inbox"));
  ASSERT_TRUE(undated);
  EXPECT_EQ(*undated, (ConversationFolderStats{"snippet 9", 0, 3, false, true}));
}

// A folder's figures for all its conversations at once are those read for
// each conversation alone, over the values that decide them: flags in
// other cases or not text at all, messages without a uid at one time, no
// date but an internal date, no time at all, no snippet, attachments.
TEST_F(ConversationsTest, FolderFiguresOfTheWholeFolderAreThoseOfEachConversation) {
  struct Case {
    const char* id;
    const char* conversation;
    std::optional<uint32_t> uid;
    std::optional<int64_t> date;
    std::optional<int64_t> internaldate;
    const char* flags_sql;  // the flags column's SQL value
    bool snippet;
    bool attachments;
  };
  const Case cases[] = {
      {"a1", "ca", 1, 10, std::nullopt, "'[\"seen\"]'", true, false},
      {"a2", "ca", 2, 30, std::nullopt, "'[\"SEEN\",\"Flagged\"]'", true, true},
      {"a3", "ca", 3, 20, std::nullopt, "'[]'", true, false},
      {"b1", "cb", std::nullopt, 50, std::nullopt, "'[\"draft\"]'", true, false},
      {"b2", "cb", std::nullopt, 50, std::nullopt, "'[]'", true, false},
      {"b3", "cb", 7, 40, std::nullopt, "X'5B227365656E225D'", true, false},
      {"c1", "cc", 4, std::nullopt, 70, "'[\"flagged\",\"seen\"]'", false, false},
      {"c2", "cc", 5, std::nullopt, std::nullopt, "'[\"seen\"]'", true, true},
      {"d1", "cd", 6, 5, std::nullopt, "5", true, false},
  };
  for (const char* c : {"ca", "cb", "cc", "cd", "ce"}) add_conversation(c, 1, 0);
  for (const auto& c : cases) {
    auto m = make_message(c.id, "A", "A-inbox", c.uid);
    m.conversation_id = ConversationId(c.conversation);
    m.date = c.date;
    m.internaldate = c.internaldate;
    if (c.snippet) m.snippet = std::string("snippet ") + c.id;
    m.has_attachments = c.attachments;
    store->upsert_message(m);
    store->with_conn([&](Conn& conn) {
      conn.execute(
          std::string("UPDATE messages SET flags_json = ") + c.flags_sql + " WHERE id = ?1",
          MessageId(c.id));
    });
  }
  add_message("e1", "ce", "A", "A-trash");
  const auto all =
      store->with_conn([](Conn& conn) { return folder_stats_of(conn, FolderId("A-inbox")); });
  EXPECT_EQ(all.size(), 4u);
  for (const char* c : {"ca", "cb", "cc", "cd", "ce"}) {
    const auto one = store->conversation_folder_stats(ConversationId(c), FolderId("A-inbox"));
    const auto it = all.find(ConversationId(c));
    ASSERT_EQ(it != all.end(), one.has_value()) << c;
    if (one) {
      EXPECT_EQ(it->second, *one) << c;
    }
  }
  // What the per-conversation read gives, spelled out for the cases the
  // two could read differently.
  const auto& a = all.at(ConversationId("ca"));
  EXPECT_EQ(a.snippet, "snippet a2");
  EXPECT_EQ(a.unread_count, 1);
  EXPECT_TRUE(a.has_flagged);
  const auto& b = all.at(ConversationId("cb"));
  EXPECT_EQ(b.unread_count, 2);  // the draft is not unread; the blob is
  EXPECT_EQ(b.last_message_at, 50);
  EXPECT_EQ(all.at(ConversationId("cc")).snippet, std::nullopt);
  EXPECT_EQ(all.at(ConversationId("cc")).last_message_at, 70);
  EXPECT_EQ(all.at(ConversationId("cd")).unread_count, 1);
}

// The figures the triggers keep for each folder and conversation stay
// those read from the messages through every kind of write: new mail,
// flags, moves without a uid, dates that tie or fall behind, snippets,
// merges, deletions and the cascades of a deleted conversation or folder.
TEST_F(ConversationsTest, KeptFolderFiguresFollowEveryWriteToMessages) {
  const char* folders[] = {"A-inbox", "A-junk", "A-trash", "A-archive", "A-drafts", "B-inbox"};
  const char* conversations[] = {"ca", "cb", "cc"};
  for (const char* c : conversations) add_conversation(c, 1, 0);
  auto expect_kept = [&](const std::string& step) {
    SCOPED_TRACE(step);
    size_t pairs = 0;
    for (const char* f : folders) {
      const auto kept = store->with_conn([&](Conn& c) { return folder_stats_of(c, FolderId(f)); });
      for (const char* c : conversations) {
        const auto read = store->conversation_folder_stats(ConversationId(c), FolderId(f));
        const auto it = kept.find(ConversationId(c));
        ASSERT_EQ(it != kept.end(), read.has_value()) << f << " " << c;
        if (read) {
          EXPECT_EQ(it->second, *read) << f << " " << c;
          ++pairs;
        }
      }
    }
    const auto rows = store->with_conn([](Conn& c) {
      return c.query_one("SELECT COUNT(*) FROM folder_conversations",
                         [](const Row& r) { return r.i64_at(0); });
    });
    EXPECT_EQ(rows, static_cast<int64_t>(pairs));
    // The markers kept on each conversation's row are those of its messages.
    for (const char* c : conversations) {
      const auto kept_markers = store->with_conn([&](Conn& conn) {
        return conn.query_one(
            "SELECT has_flagged, has_attachments FROM conversations WHERE id = ?1",
            [](const Row& r) { return std::pair(r.i64_at(0) != 0, r.i64_at(1) != 0); },
            ConversationId(c));
      });
      if (kept_markers) {
        EXPECT_EQ(*kept_markers, store->conversation_markers(ConversationId(c))) << c;
      }
    }
  };
  auto put = [&](const std::string& id, const std::string& conversation, const std::string& folder,
                 std::optional<uint32_t> uid, std::optional<int64_t> date,
                 std::vector<Flag> flags = {}, bool attachments = false) {
    auto m = make_message(id, "A", folder, uid);
    m.conversation_id = ConversationId(conversation);
    m.date = date;
    m.flags = std::move(flags);
    m.snippet = "snippet " + id;
    m.has_attachments = attachments;
    store->upsert_message(m);
  };
  put("m1", "ca", "A-inbox", 1, 10);
  put("m2", "ca", "A-inbox", 2, 30, {Flag::Flagged}, true);
  put("m3", "ca", "A-inbox", 3, 20, {Flag::Seen});
  put("m4", "cb", "A-inbox", 4, 30, {Flag::Draft});
  put("m5", "cb", "A-drafts", std::nullopt, 5);
  auto ungrouped = make_message("m6", "A", "A-inbox", 6);
  ungrouped.date = 50;
  store->upsert_message(ungrouped);
  auto placeholder = make_message("m10", "A", "A-drafts", std::nullopt);
  placeholder.conversation_id = ConversationId("cc");
  placeholder.date = 7;
  placeholder.flags = {Flag::Draft, Flag::Flagged};
  store->with_conn([&](Conn& c) { upsert_draft_placeholder(c, placeholder); });
  expect_kept("new mail");
  store->with_conn([](Conn& c) {
    set_message_flags(c, MessageId("m2"), {Flag::Seen});
    set_flags_by_uid(c, AccountId("A"), FolderId("A-inbox"), 3, {});
  });
  expect_kept("flags");
  // Equal times: the uid decides, and a message without one comes last.
  put("m7", "ca", "A-inbox", 9, 30);
  put("m8", "ca", "A-inbox", std::nullopt, 30);
  expect_kept("ties");
  put("m9", "cb", "A-drafts", 10, 6, {}, /*attachments=*/true);
  expect_kept("attachments without flags");
  store->with_conn([](Conn& c) {
    move_message_local(c, MessageId("m7"), FolderId("A-trash"));
    move_messages_local(c, {MessageId("m1"), MessageId("m4")}, FolderId("A-archive"));
  });
  expect_kept("moves");
  put("m2", "ca", "A-inbox", 2, 5, {Flag::Flagged});  // the newest falls behind
  put("m3", "ca", "A-inbox", 3, 20, {Flag::Seen});    // the same values again
  store->with_conn([](Conn& c) {
    c.execute("UPDATE messages SET snippet = NULL WHERE id = 'm8'");
    c.execute("UPDATE messages SET conversation_id = 'cc' WHERE id = 'm6'");
    set_message_uid(c, MessageId("m7"), 12);
  });
  expect_kept("dates, snippets, grouping, uids");
  store->with_conn([](Conn& c) {
    reassign_messages_conversation(c, ConversationId("cb"), ConversationId("cc"));
  });
  expect_kept("merge");
  store->with_conn([](Conn& c) {
    delete_message(c, MessageId("m8"));
    delete_messages(c, {MessageId("m3"), MessageId("m9")});
    delete_message_by_uid(c, AccountId("A"), FolderId("A-trash"), 12);
  });
  expect_kept("deletions");
  store->delete_conversation(ConversationId("cc"));
  expect_kept("conversation deleted");
  store->with_conn([](Conn& c) { c.execute("DELETE FROM folders WHERE id = 'A-inbox'"); });
  expect_kept("folder deleted");
}

// The figures as one transaction leaves them, read straight from the table
// (no read settles them first), are those of its messages: new mail older
// and newer than a pair's newest, flags, a move, the newest deleted, a
// regrouped message, one message written twice, and a savepoint's writes
// rolled back.
TEST_F(ConversationsTest, FiguresAtCommitAreThoseOfTheMessagesAfterAMixedBatch) {
  const char* folders[] = {"A-inbox", "A-trash", "A-drafts"};
  const char* conversations[] = {"ca", "cb", "cc"};
  for (const char* c : conversations) add_conversation(c, 1, 0);
  auto put = [](Conn& c, const std::string& id, const std::string& conversation,
                const std::string& folder, std::optional<uint32_t> uid, int64_t date,
                std::vector<Flag> flags = {}) {
    auto m = make_message(id, "A", folder, uid);
    m.conversation_id = ConversationId(conversation);
    m.date = date;
    m.flags = std::move(flags);
    m.snippet = "snippet " + id;
    upsert_message(c, m);
  };
  store->with_conn([&](Conn& c) {
    put(c, "m1", "ca", "A-inbox", 1, 10);
    put(c, "m2", "ca", "A-inbox", 2, 20, {Flag::Seen});
    put(c, "m3", "cb", "A-inbox", 3, 40);
    put(c, "m4", "cb", "A-inbox", 4, 30, {Flag::Flagged});
  });
  store->transaction([&](Conn& c) {
    put(c, "m5", "ca", "A-inbox", 5, 50);
    put(c, "m6", "cb", "A-inbox", 6, 5);
    set_message_flags(c, MessageId("m1"), {Flag::Seen, Flag::Flagged});
    move_message_local(c, MessageId("m2"), FolderId("A-trash"));
    delete_message(c, MessageId("m3"));
    c.execute("UPDATE messages SET conversation_id = 'cc' WHERE id = 'm4'");
    put(c, "m5", "ca", "A-inbox", 5, 15, {Flag::Seen});
    try {
      transaction(c, [&](Conn& inner) {
        put(inner, "m7", "cc", "A-drafts", std::nullopt, 99);
        delete_message(inner, MessageId("m1"));
        throw CoreError::database("undone");
      });
    } catch (const CoreError&) {
    }
  });
  store->with_conn([&](Conn& c) {
    EXPECT_EQ(c.query_one("SELECT COUNT(*) FROM folder_conversations_pending",
                          [](const Row& r) { return r.i64_at(0); }),
              0);
    size_t pairs = 0;
    for (const char* f : folders) {
      for (const char* conversation : conversations) {
        SCOPED_TRACE(std::string(f) + " " + conversation);
        const auto read = conversation_folder_stats(c, ConversationId(conversation), FolderId(f));
        const auto kept = c.query_one(
            "SELECT latest_at, unread_count, flagged_count > 0, attachment_count > 0, snippet, "
            "message_count FROM folder_conversations WHERE folder_id = ?1 AND conversation_id = ?2",
            [](const Row& r) {
              return std::pair{ConversationFolderStats{r.opt_text_at(4), r.i64_at(0), r.i64_at(1),
                                                       r.i64_at(2) != 0, r.i64_at(3) != 0},
                               r.i64_at(5)};
            },
            FolderId(f), ConversationId(conversation));
        ASSERT_EQ(kept.has_value(), read.has_value());
        if (!read) continue;
        ++pairs;
        EXPECT_EQ(kept->first, *read);
        EXPECT_EQ(kept->second,
                  c.query_one(
                      "SELECT COUNT(*) FROM messages WHERE folder_id = ?1 AND conversation_id = ?2",
                      [](const Row& r) { return r.i64_at(0); }, FolderId(f),
                      ConversationId(conversation)));
      }
    }
    EXPECT_EQ(pairs, 4u);  // ca and cb in the inbox, ca in trash, cc in the inbox
    EXPECT_EQ(c.query_one("SELECT COUNT(*) FROM folder_conversations",
                          [](const Row& r) { return r.i64_at(0); }),
              static_cast<int64_t>(pairs));
  });
}

// Stats read as views and copied keep each field in its place and their
// snippet's text (or its absence) once the row it was read from is gone.
TEST(FolderStats, ACopyOfViewedStatsHoldsItsOwnSnippet) {
  struct Case {
    std::optional<std::string> snippet;
    int64_t last_message_at;
    int64_t unread_count;
    bool has_flagged;
    bool has_attachments;
  };
  const Case cases[] = {{"newest", 20, 3, true, false},
                        {std::nullopt, 7, 0, false, true},
                        {"", 0, 11, true, true},
                        {"\xd0\x98\xd0\xbc\xd1\x8f", -5, 2, false, false}};
  for (const auto& c : cases) {
    std::string row = c.snippet.value_or("");
    const ConversationFolderStatsView view{
        c.snippet ? std::optional<std::string_view>(row) : std::nullopt, c.last_message_at,
        c.unread_count, c.has_flagged, c.has_attachments};
    const auto copy = copy_of(view);
    row.assign(row.size(), '#');
    EXPECT_EQ(copy, (ConversationFolderStats{c.snippet, c.last_message_at, c.unread_count,
                                             c.has_flagged, c.has_attachments}))
        << c.snippet.value_or("(none)");
  }
}

// A store whose figures per-row triggers kept, with the (folder,
// conversation) index of that time, keeps its figures on opening, drops
// the index (another one answers its queries) and keeps the figures from
// then on by commit.
TEST(FolderFigures, AStoreOfTheRowTriggersKeepsItsFiguresAndDropsTheUnusedIndex) {
  testing::TempDir dir;
  const auto path = (dir / "ostrakon.sqlite3").string();
  {
    auto conn = test::raw_open(dir / "ostrakon.sqlite3");
    migrate(*conn, 11);
    conn->exec_batch(
        "CREATE INDEX idx_messages_folder_conversation ON messages(folder_id, conversation_id);"
        "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', 'a@x.org', "
        "'h', 993, 'tls', 'h', 465, 'tls', 'r', 1, 2);"
        "INSERT INTO folders (id, account_id, path, name) VALUES ('F', 'A', 'INBOX', 'Inbox');"
        "INSERT INTO identities (id) VALUES ('I');"
        "INSERT INTO conversations (id, identity_id) VALUES ('C', 'I');"
        "INSERT INTO messages (id, account_id, folder_id, uid, conversation_id, snippet, date, "
        "flags_json, has_attachments) VALUES "
        "('M1', 'A', 'F', 1, 'C', 'old', 10, '[\"seen\"]', 1),"
        "('M2', 'A', 'F', 2, 'C', 'new', 20, '[\"flagged\"]', 0);");
  }
  auto store = Store::open(path);
  store->with_conn([](Conn& c) {
    EXPECT_EQ(read_user_version(c), kSchemaVersion);
    EXPECT_EQ(c.query_one("SELECT COUNT(*) FROM sqlite_schema WHERE name IN "
                          "('idx_messages_folder_conversation', 'folder_conversations_ai', "
                          "'folder_conversations_ad', 'folder_conversations_au')",
                          [](const Row& r) { return r.i64_at(0); }),
              0);
  });
  auto kept = store->with_conn([](Conn& c) { return folder_stats_of(c, FolderId("F")); });
  EXPECT_EQ(kept.at(ConversationId("C")), (ConversationFolderStats{"new", 20, 1, true, true}));
  store->transaction([](Conn& c) {
    delete_message(c, MessageId("M2"));
    set_message_flags(c, MessageId("M1"), {});
  });
  kept = store->with_conn([](Conn& c) { return folder_stats_of(c, FolderId("F")); });
  EXPECT_EQ(kept.at(ConversationId("C")), (ConversationFolderStats{"old", 10, 1, false, true}));
  EXPECT_EQ(kept.at(ConversationId("C")),
            *store->conversation_folder_stats(ConversationId("C"), FolderId("F")));
}

// A store written before the figures were kept gets them on opening.
TEST(FolderFigures, AnOlderStoreIsFilledOnOpening) {
  testing::TempDir dir;
  const auto path = (dir / "ostrakon.sqlite3").string();
  {
    auto conn = test::raw_open(dir / "ostrakon.sqlite3");
    migrate(*conn, 10);
    conn->exec_batch(
        "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', 'a@x.org', "
        "'h', 993, 'tls', 'h', 465, 'tls', 'r', 1, 2);"
        "INSERT INTO folders (id, account_id, path, name) VALUES ('F', 'A', 'INBOX', 'Inbox');"
        "INSERT INTO identities (id) VALUES ('I');"
        "INSERT INTO conversations (id, identity_id) VALUES ('C', 'I');"
        "INSERT INTO messages (id, account_id, folder_id, uid, conversation_id, snippet, date, "
        "flags_json, has_attachments) VALUES "
        "('M1', 'A', 'F', 1, 'C', 'old', 10, '[\"seen\"]', 1),"
        "('M2', 'A', 'F', 2, 'C', 'new', 20, '[\"flagged\"]', 0),"
        "('M3', 'A', 'F', 3, NULL, 'loose', 30, '[]', 0);"
        "INSERT INTO identities (id) VALUES ('J');"
        "INSERT INTO conversations (id, identity_id) VALUES ('D', 'J');"
        "INSERT INTO messages (id, account_id, folder_id, uid, conversation_id, snippet, date, "
        "flags_json, has_attachments) VALUES ('M4', 'A', 'F', 4, 'D', 'plain', 5, '[]', 0);");
  }
  auto store = Store::open(path);
  // The markers on the conversations' rows come from the figures.
  const auto markers = store->with_conn([](Conn& c) {
    return c.query_all("SELECT id, has_flagged, has_attachments FROM conversations ORDER BY id",
                       [](const Row& r) {
                         return fmt::format("{}:{}{}", r.text_at(0), r.i64_at(1), r.i64_at(2));
                       });
  });
  EXPECT_EQ(markers, (std::vector<std::string>{"C:11", "D:00"}));
  const auto kept = store->with_conn([](Conn& c) { return folder_stats_of(c, FolderId("F")); });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.at(ConversationId("C")), (ConversationFolderStats{"new", 20, 1, true, true}));
  EXPECT_EQ(kept.at(ConversationId("C")),
            *store->conversation_folder_stats(ConversationId("C"), FolderId("F")));
}

// What each conversation row keeps of its identity and address, beside the
// same read from the identity and address tables the way a single row is
// enriched: "id:name/colour/permission/address", the name "-" for no
// identity row.
std::string kept_correspondents(Store& s) {
  std::string kept, read;
  s.with_conn([&](Conn& c) {
    auto q = c.query(
        "SELECT id, identity_id, identity_name, identity_avatar_color, "
        "identity_allow_remote_images, primary_address FROM conversations ORDER BY id");
    while (q.step()) {
      const auto& r = q.row();
      kept += fmt::format("{}:{}/{}/{}/{} ", r.text_at(0), r.opt_text_at(2).value_or("-"),
                          r.i64_at(3), r.i64_at(4), r.text_at(5));
      const IdentityId identity(r.text_at(1));
      const auto i = get_identity(c, identity);
      const auto addresses = list_addresses(c, identity);
      read += fmt::format("{}:{}/{}/{}/{} ", r.text_at(0), i ? i->canonical_name : "-",
                          i ? i->avatar_color : 0, i ? int{i->allow_remote_images} : 0,
                          addresses.empty() ? "" : addresses.front().address_normalized);
    }
  });
  EXPECT_EQ(kept, read);
  return kept;
}

// The copies of the identity's name, colour and permission and of its
// primary address on the conversation's row follow every kind of write to
// identities, addresses and conversations, each checked against the tables
// they copy.
TEST_F(ConversationsTest, RowsKeepTheirCorrespondentThroughEveryWrite) {
  add_conversation("ann", 1, 0);
  add_conversation("bob", 1, 0);
  Identity carl;
  carl.id = IdentityId("id-carl");
  carl.canonical_name = "carl";
  store->upsert_identity(carl);
  const auto seen = [](const std::string& identity, const std::string& address, int64_t at) {
    return IdentityAddress{IdentityId(identity), address, std::nullopt, at, at, 0};
  };
  const auto sql = [this](const std::string& text) {
    store->with_conn([&](Conn& c) { c.exec_batch(text); });
  };
  struct Step {
    const char* what;
    std::function<void()> write;
    const char* kept;
  };
  const Step steps[] = {
      {"as added", [] {}, "ann:ann/0/0/ann@example.org bob:bob/0/0/bob@example.org "},
      {"renamed", [&] { store->set_identity_name(IdentityId("id-ann"), "Ann B."); },
       "ann:Ann B./0/0/ann@example.org bob:bob/0/0/bob@example.org "},
      {"new colour",
       [&] {
         auto i = *store->get_identity(IdentityId("id-bob"));
         i.avatar_color = 7;
         store->upsert_identity(i);
       },
       "ann:Ann B./0/0/ann@example.org bob:bob/7/0/bob@example.org "},
      {"images allowed",
       [&] { store->set_identity_allow_remote_images(IdentityId("id-bob"), true); },
       "ann:Ann B./0/0/ann@example.org bob:bob/7/1/bob@example.org "},
      {"a newer address", [&] { store->upsert_identity_address(seen("id-ann", "a2@x.org", 5)); },
       "ann:Ann B./0/0/a2@x.org bob:bob/7/1/bob@example.org "},
      {"the older one seen again later",
       [&] {
         store->with_conn(
             [&](Conn& c) { record_address_sighting(c, seen("id-ann", "ann@example.org", 9)); });
       },
       "ann:Ann B./0/0/ann@example.org bob:bob/7/1/bob@example.org "},
      {"the primary seen later still",
       [&] { store->upsert_identity_address(seen("id-ann", "ann@example.org", 12)); },
       "ann:Ann B./0/0/ann@example.org bob:bob/7/1/bob@example.org "},
      {"the primary's time set back",
       [&] {
         sql("UPDATE identity_addresses SET last_seen = 2 WHERE address_normalized = "
             "'ann@example.org'");
       },
       "ann:Ann B./0/0/a2@x.org bob:bob/7/1/bob@example.org "},
      {"a tie goes to the earlier stored",
       [&] { store->upsert_identity_address(seen("id-ann", "a0@x.org", 5)); },
       "ann:Ann B./0/0/a2@x.org bob:bob/7/1/bob@example.org "},
      {"its address renamed",
       [&] {
         sql("UPDATE identity_addresses SET address_normalized = 'a3@x.org' WHERE "
             "address_normalized = 'a2@x.org'");
       },
       "ann:Ann B./0/0/a3@x.org bob:bob/7/1/bob@example.org "},
      {"an address removed",
       [&] { sql("DELETE FROM identity_addresses WHERE address_normalized = 'a3@x.org'"); },
       "ann:Ann B./0/0/a0@x.org bob:bob/7/1/bob@example.org "},
      {"an address taken by another identity",
       [&] { store->upsert_identity_address(seen("id-bob", "a0@x.org", 1)); },
       "ann:Ann B./0/0/ann@example.org bob:bob/7/1/bob@example.org "},
      {"all addresses moved by a merge",
       [&] { store->reassign_addresses(IdentityId("id-ann"), IdentityId("id-bob")); },
       "ann:Ann B./0/0/ bob:bob/7/1/ann@example.org "},
      {"a conversation for an identity that had none",
       [&] {
         store->upsert_identity_address(seen("id-carl", "carl@x.org", 3));
         Conversation c;
         c.id = ConversationId("carl");
         c.identity_id = IdentityId("id-carl");
         store->upsert_conversation(c);
       },
       "ann:Ann B./0/0/ bob:bob/7/1/ann@example.org carl:carl/0/0/carl@x.org "},
      {"a conversation given another identity",
       [&] {
         sql("INSERT INTO identities (id, canonical_name, avatar_color) VALUES ('id-dora', "
             "'dora', 4);"
             "UPDATE conversations SET identity_id = 'id-dora' WHERE id = 'carl'");
       },
       "ann:Ann B./0/0/ bob:bob/7/1/ann@example.org carl:dora/4/0/ "},
      {"its identity removed and written again",
       [&] {
         sql("PRAGMA foreign_keys = OFF; DELETE FROM identities WHERE id = 'id-dora'");
         kept_correspondents(*store);
         sql("INSERT INTO identities (id, canonical_name, avatar_color, allow_remote_images) "
             "VALUES ('id-dora', 'Dora', 2, 1); PRAGMA foreign_keys = ON");
       },
       "ann:Ann B./0/0/ bob:bob/7/1/ann@example.org carl:Dora/2/1/ "},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(kept_correspondents(*store), step.kept) << step.what;
  }
}

// A store written before the rows kept their correspondent gets the copies
// on opening.
TEST(ConversationCorrespondents, AnOlderStoreIsFilledOnOpening) {
  testing::TempDir dir;
  {
    auto conn = test::raw_open(dir / "ostrakon.sqlite3");
    migrate(*conn, 13);
    conn->exec_batch(
        "INSERT INTO identities (id, canonical_name, avatar_color, allow_remote_images) VALUES "
        "('I', 'Ann', 3, 1), ('J', 'Bob', 0, 0);"
        "INSERT INTO identity_addresses (identity_id, address_normalized, first_seen, last_seen) "
        "VALUES ('I', 'b@x.org', 1, 5), ('I', 'a@x.org', 1, 5), ('I', 'c@x.org', 1, 4);"
        "INSERT INTO conversations (id, identity_id) VALUES ('C', 'I'), ('D', 'J');"
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO conversations (id, identity_id) VALUES ('E', 'gone');");
  }
  auto store = Store::open((dir / "ostrakon.sqlite3").string());
  EXPECT_EQ(kept_correspondents(*store), "C:Ann/3/1/b@x.org D:Bob/0/0/ E:-/0/0/ ");
}

// Each conversation's marker of the list of every account, once the
// figures are settled as a list settles them, beside the same read from its
// messages and their folders: "id:marker". Shown: a message in a folder of
// its own kind, or Sent or Drafts mail newer than all it has in archive,
// junk and trash (or with nothing there).
std::string kept_visibility(Store& s) {
  std::string kept, read;
  s.with_conn([&](Conn& c) {
    settle_folder_stats(c);
    auto q = c.query(
        "SELECT id, in_visible_folder, EXISTS (SELECT 1 FROM messages m JOIN folders f "
        "ON f.id = m.folder_id WHERE m.conversation_id = conversations.id "
        "AND f.special_use NOT IN ('junk','trash','archive','sent','drafts')) "
        "OR EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE m.conversation_id = conversations.id AND f.special_use IN ('sent','drafts') "
        "AND (conversations.put_away_at IS NULL "
        "OR COALESCE(m.date, m.internaldate, 0) > conversations.put_away_at) "
        "AND NOT EXISTS (SELECT 1 FROM messages h JOIN folders g ON g.id = h.folder_id "
        "WHERE h.conversation_id = conversations.id "
        "AND g.special_use IN ('junk','trash','archive') "
        "AND COALESCE(h.date, h.internaldate, 0) >= COALESCE(m.date, m.internaldate, 0))) "
        "FROM conversations ORDER BY id");
    while (q.step()) {
      const auto& r = q.row();
      kept += fmt::format("{}:{} ", r.text_at(0), r.i64_at(1));
      read += fmt::format("{}:{} ", r.text_at(0), r.i64_at(2));
    }
  });
  EXPECT_EQ(kept, read);
  return kept;
}

// The marker the list of every account tests on each row follows every
// kind of write that can change it: mail coming, moving between hidden and
// visible folders (also back and forth within one transaction), regrouped,
// merged and deleted; a folder turning visible or hidden, removed with or
// without its mail and written again; a conversation removed and written
// again before its figures settle; an account removed.
TEST_F(ConversationsTest, TheVisibleFolderMarkerFollowsEveryWrite) {
  store->upsert_folder(make_folder("A-work", "A", "Work"));
  for (const char* c : {"ca", "cb", "cc", "cd"}) add_conversation(c, 1, 0);
  const auto put = [this](const std::string& id, const std::string& conversation,
                          const std::string& folder) {
    add_message(id, conversation, folder == "B-inbox" ? "B" : "A", folder);
  };
  const auto move = [this](const std::string& id, const std::string& folder) {
    store->move_message_local(MessageId(id), FolderId(folder));
  };
  const auto sql = [this](const std::string& text) {
    store->with_conn([&](Conn& c) { c.exec_batch(text); });
  };
  struct Step {
    const char* what;
    std::function<void()> write;
    const char* kept;
  };
  const Step steps[] = {
      {"as added", [] {}, "ca:0 cb:0 cc:0 cd:0 "},
      {"new mail",
       [&] {
         put("m1", "ca", "A-inbox");
         put("m2", "cb", "A-junk");
         put("m3", "cc", "A-trash");
         put("m4", "cd", "B-inbox");
       },
       "ca:1 cb:0 cc:0 cd:1 "},
      {"more mail in a hidden and a visible folder",
       [&] {
         put("m5", "ca", "A-archive");
         put("m6", "cc", "A-work");
       },
       "ca:1 cb:0 cc:1 cd:1 "},
      {"the visible message moved to a hidden folder", [&] { move("m1", "A-trash"); },
       "ca:0 cb:0 cc:1 cd:1 "},
      {"moved back and out again within one transaction",
       [&] {
         store->transaction([](Conn& c) {
           move_message_local(c, MessageId("m1"), FolderId("A-inbox"));
           move_message_local(c, MessageId("m5"), FolderId("A-drafts"));
           move_message_local(c, MessageId("m1"), FolderId("A-junk"));
         });
       },
       // A draft no newer than the mail put away does not show it.
       "ca:0 cb:0 cc:1 cd:1 "},
      {"moved between visible folders", [&] { move("m5", "A-work"); }, "ca:1 cb:0 cc:1 cd:1 "},
      {"regrouped", [&] { sql("UPDATE messages SET conversation_id = 'cb' WHERE id = 'm6'"); },
       "ca:1 cb:1 cc:0 cd:1 "},
      {"merged",
       [&] { store->reassign_messages_conversation(ConversationId("cb"), ConversationId("cc")); },
       "ca:1 cb:0 cc:1 cd:1 "},
      {"deleted", [&] { store->with_conn([](Conn& c) { delete_message(c, MessageId("m6")); }); },
       "ca:1 cb:0 cc:0 cd:1 "},
      {"a hidden folder made visible",
       [&] { store->upsert_folder(make_folder("A-junk", "A", "Junk")); }, "ca:1 cb:0 cc:1 cd:1 "},
      {"and hidden again",
       [&] { store->upsert_folder(make_folder("A-junk", "A", "Junk", SpecialUse::Junk)); },
       "ca:1 cb:0 cc:0 cd:1 "},
      {"a conversation removed and written again in one transaction",
       [&] {
         store->transaction([](Conn& c) {
           delete_conversation(c, ConversationId("cd"));
           Conversation v;
           v.id = ConversationId("cd");
           v.identity_id = IdentityId("id-cd");
           upsert_conversation(c, v);
         });
       },
       "ca:1 cb:0 cc:0 cd:0 "},
      {"given its mail again",
       [&] { sql("UPDATE messages SET conversation_id = 'cd' WHERE id = 'm4'"); },
       "ca:1 cb:0 cc:0 cd:1 "},
      {"a visible folder removed with its mail",
       [&] { sql("DELETE FROM folders WHERE id = 'A-work'"); }, "ca:0 cb:0 cc:0 cd:1 "},
      {"a folder removed without its mail and written again",
       [&] {
         sql("PRAGMA foreign_keys = OFF; DELETE FROM folders WHERE id = 'B-inbox'");
         EXPECT_EQ(kept_visibility(*store), "ca:0 cb:0 cc:0 cd:0 ");
         sql("INSERT INTO folders (id, account_id, path, name, special_use) VALUES "
             "('B-inbox', 'B', 'INBOX', 'INBOX', 'inbox'); PRAGMA foreign_keys = ON");
       },
       "ca:0 cb:0 cc:0 cd:1 "},
      {"mail in each account", [&] { put("m7", "ca", "A-inbox"); }, "ca:1 cb:0 cc:0 cd:1 "},
      {"an account removed", [&] { store->remove_account(AccountId("A")); },
       "ca:0 cb:0 cc:0 cd:1 "},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(kept_visibility(*store), step.kept) << step.what;
  }
  EXPECT_EQ(ids(testing::list_conversations(*store, ConversationScope::all(), 0)),
            std::vector<std::string>{"cd"});
}

// A conversation whose mail outside Sent and Drafts was all put away
// (archived, marked spam, deleted) leaves the list of every account and of
// its account, and comes back when new mail comes or the person writes
// again: its Sent or Drafts mail shows it only while some of it is newer
// than the newest put away. Each step is checked on the kept marker, and
// on both list paths with and without a filter (a filtered account list
// probes each row).
TEST_F(ConversationsTest, PutAwayMailStaysOutUntilNewMailOrTheOwnMailIsNewer) {
  store->upsert_folder(make_folder("A-sent", "A", "Sent", SpecialUse::Sent));
  store->upsert_folder(make_folder("B-sent", "B", "Sent", SpecialUse::Sent));
  add_conversation("cx", 1, 0, /*pinned=*/true);
  add_conversation("cy", 1, 0, /*pinned=*/true);
  const auto put = [this](const std::string& id, const std::string& conversation,
                          const std::string& folder, int64_t date) {
    add_message(id, conversation, folder.substr(0, 1), folder, {}, date);
  };
  const auto move = [this](const std::string& id, const std::string& folder) {
    store->move_message_local(MessageId(id), FolderId(folder));
  };
  // "all|account A|account B" as both list paths give them, the same under
  // the pinned filter.
  const auto listed = [this] {
    const auto one = [this](const ConversationScope& scope) {
      std::string out;
      for (const uint8_t filter : {uint8_t{0}, uint8_t{2}}) {
        std::string plain, entries;
        for (const auto& v : testing::list_conversations(*store, scope, filter))
          plain += v.id.text() + " ";
        store->with_conn([&](Conn& c) {
          for (const auto& e : testing::list_conversation_entries(c, scope, filter))
            entries += e.conversation.id.text() + " ";
        });
        EXPECT_EQ(plain, entries) << int(filter);
        if (filter == 0) out = plain;
        EXPECT_EQ(plain, out) << "pinned filter";
      }
      return out;
    };
    return one(ConversationScope::all()) + "|" + one(ConversationScope::account(AccountId("A"))) +
           "|" + one(ConversationScope::account(AccountId("B")));
  };
  struct Step {
    const char* what;
    std::function<void()> write;
    const char* kept;
    const char* listed;
  };
  const Step steps[] = {
      {"mail and a reply",
       [&] {
         put("m1", "cx", "A-inbox", 100);
         put("s1", "cx", "A-sent", 200);
         put("s9", "cy", "A-sent", 10);
       },
       "cx:1 cy:1 ", "cx cy |cx cy |"},
      {"the mail archived before the newer reply", [&] { move("m1", "A-archive"); }, "cx:1 cy:1 ",
       "cx cy |cx cy |"},
      {"newer mail came and was archived",
       [&] {
         put("m2", "cx", "A-inbox", 300);
         move("m2", "A-archive");
       },
       "cx:0 cy:1 ", "cy |cy |"},
      {"the person writes again", [&] { put("s2", "cx", "A-sent", 400); }, "cx:1 cy:1 ",
       "cx cy |cx cy |"},
      {"and deletes what they wrote", [&] { move("s2", "A-trash"); }, "cx:0 cy:1 ", "cy |cy |"},
      {"a new draft", [&] { put("d1", "cx", "A-drafts", 500); }, "cx:1 cy:1 ", "cx cy |cx cy |"},
      {"the draft discarded",
       [&] { store->with_conn([](Conn& c) { delete_message(c, MessageId("d1")); }); }, "cx:0 cy:1 ",
       "cy |cy |"},
      {"the Sent mail marked spam within one transaction, then taken back",
       [&] {
         store->transaction([](Conn& c) {
           move_message_local(c, MessageId("s9"), FolderId("A-junk"));
           move_message_local(c, MessageId("s9"), FolderId("A-sent"));
         });
       },
       "cx:0 cy:1 ", "cy |cy |"},
      {"mail from the same person in another account, written from there",
       [&] { put("b1", "cx", "B-sent", 50); }, "cx:0 cy:1 ", "cy |cy |cx "},
      {"Sent no longer a special folder",
       [&] { store->upsert_folder(make_folder("A-sent", "A", "Sent")); }, "cx:1 cy:1 ",
       "cx cy |cx cy |cx "},
      {"and again",
       [&] { store->upsert_folder(make_folder("A-sent", "A", "Sent", SpecialUse::Sent)); },
       "cx:0 cy:1 ", "cy |cy |cx "},
      {"older mail in the inbox", [&] { put("m3", "cx", "A-inbox", 5); }, "cx:1 cy:1 ",
       "cx cy |cx cy |cx "},
      {"and archived", [&] { move("m3", "A-archive"); }, "cx:0 cy:1 ", "cy |cy |cx "},
      {"the archive and the trash removed with their mail",
       [&] {
         store->with_conn([](Conn& c) {
           c.exec_batch("DELETE FROM folders WHERE id IN ('A-archive', 'A-trash')");
         });
       },
       "cx:1 cy:1 ", "cx cy |cx cy |cx "},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(kept_visibility(*store), step.kept) << step.what;
    EXPECT_EQ(listed(), step.listed) << step.what;
  }
}

// A conversation the person put away (archived from a list) with their own
// reply newer than the mail they archived: the reply, written before that,
// no longer lists it in the list of every account or of its account; mail
// in the inbox, or own mail written after that time, does. Forgetting the
// time (the undo) leaves the dates alone to decide again.
TEST_F(ConversationsTest, OwnMailWrittenBeforeThePutAwayDoesNotListIt) {
  store->upsert_folder(make_folder("A-sent", "A", "Sent", SpecialUse::Sent));
  add_conversation("cx", 1, 0);
  const auto put = [this](const std::string& id, const std::string& folder, int64_t date) {
    add_message(id, "cx", folder.substr(0, 1), folder, {}, date);
  };
  const std::vector<ConversationId> cx{ConversationId("cx")};
  const auto put_away = [&](int64_t at) {
    store->transaction([&](Conn& c) { note_put_away(c, AccountId("A"), cx, at); });
  };
  // "all|account A", each with and without a filter.
  const auto listed = [this] {
    std::string out;
    for (const auto& scope :
         {ConversationScope::all(), ConversationScope::account(AccountId("A"))}) {
      for (const uint8_t filter : {uint8_t{0}, uint8_t{2}}) {
        std::string plain;
        for (const auto& v : testing::list_conversations(*store, scope, filter))
          plain += v.id.text();
        out += plain + (filter == 0 ? "," : "|");
      }
    }
    return out;
  };
  struct Step {
    const char* what;
    std::function<void()> write;
    const char* kept;
    const char* listed;
  };
  const Step steps[] = {
      {"mail and a reply",
       [&] {
         put("m1", "A-inbox", 100);
         put("s1", "A-sent", 200);
       },
       "cx:1 ", "cx,|cx,|"},
      {"the mail archived from a list after the reply",
       [&] {
         store->transaction([&](Conn& c) {
           move_message_local(c, MessageId("m1"), FolderId("A-archive"));
           note_put_away(c, AccountId("A"), cx, 300);
         });
       },
       "cx:0 ", ",|,|"},
      {"a reply of before that, synced late", [&] { put("s2", "A-sent", 250); }, "cx:0 ", ",|,|"},
      {"a reply written after it", [&] { put("s3", "A-sent", 400); }, "cx:1 ", "cx,|cx,|"},
      {"put away again", [&] { put_away(500); }, "cx:0 ", ",|,|"},
      {"old mail coming to the inbox", [&] { put("m2", "A-inbox", 50); }, "cx:1 ", "cx,|cx,|"},
      {"which the person archives",
       [&] {
         store->transaction([&](Conn& c) {
           move_message_local(c, MessageId("m2"), FolderId("A-archive"));
           note_put_away(c, AccountId("A"), cx, 600);
         });
       },
       "cx:0 ", ",|,|"},
      {"and takes back: the dates decide",
       [&] { store->transaction([&](Conn& c) { forget_put_away(c, cx); }); }, "cx:1 ", "cx,|cx,|"},
      {"put away while mail is still in the inbox: not noted",
       [&] {
         put("m3", "A-inbox", 350);
         put_away(800);
         store->move_message_local(MessageId("m3"), FolderId("A-archive"));
       },
       "cx:1 ", "cx,|cx,|"},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(kept_visibility(*store), step.kept) << step.what;
    EXPECT_EQ(listed(), step.listed) << step.what;
  }
}

// A store written before the rows kept the marker gets it on opening, from
// the folders' figures: mail in a visible folder, in hidden ones only, in
// both, and none.
TEST(ConversationVisibleFolders, AnOlderStoreIsFilledOnOpening) {
  testing::TempDir dir;
  {
    auto conn = test::raw_open(dir / "ostrakon.sqlite3");
    migrate(*conn, 10);
    conn->exec_batch(
        "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', 'a@x.org', "
        "'h', 993, 'tls', 'h', 465, 'tls', 'r', 1, 2);"
        "INSERT INTO folders (id, account_id, path, name, special_use) VALUES "
        "('F', 'A', 'INBOX', 'Inbox', 'inbox'), ('J', 'A', 'Junk', 'Junk', 'junk'), "
        "('T', 'A', 'Trash', 'Trash', 'trash'), ('S', 'A', 'Sent', 'Sent', 'sent');"
        "INSERT INTO identities (id) VALUES ('I'), ('J'), ('K'), ('L'), ('N'), ('O');"
        "INSERT INTO conversations (id, identity_id) VALUES ('C', 'I'), ('D', 'J'), ('E', 'K'), "
        "('G', 'L'), ('H', 'N'), ('P', 'O');"
        "INSERT INTO messages (id, account_id, folder_id, uid, conversation_id, date) VALUES "
        "('M1', 'A', 'F', 1, 'C', 1), ('M2', 'A', 'J', 2, 'D', 1), ('M3', 'A', 'T', 3, 'D', 1), "
        "('M4', 'A', 'J', 4, 'E', 1), ('M5', 'A', 'F', 5, 'E', 1), ('M6', 'A', 'S', 6, 'H', 1), "
        "('M7', 'A', 'J', 7, 'H', 2), ('M8', 'A', 'S', 8, 'P', 3), ('M9', 'A', 'J', 9, 'P', 2);");
  }
  auto store = Store::open((dir / "ostrakon.sqlite3").string());
  // H's Sent mail is older than its spam, P's newer.
  EXPECT_EQ(kept_visibility(*store), "C:1 D:0 E:1 G:0 H:0 P:1 ");
}

TEST_F(ConversationsTest, OrphansAndIds) {
  add_conversation("c1", 1, 0);
  add_conversation("empty", 1, 0);
  add_message("m", "c1", "A", "A-inbox");
  auto ids = store->list_all_conversation_ids();
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(store->delete_orphan_conversations(), 1u);
  EXPECT_EQ(store->delete_orphan_conversations(), 0u);
  EXPECT_FALSE(store->get_conversation(ConversationId("empty")));
  store->delete_conversation(ConversationId("c1"));
  store->delete_conversation(ConversationId("c1"));
  EXPECT_FALSE(store->get_message(MessageId("m")).conversation_id);
}

}  // namespace
}  // namespace ostrakon::store
