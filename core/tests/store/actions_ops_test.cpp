#include <gtest/gtest.h>

#include <functional>

#include "core/tests/store/support/fixtures.h"
#include "store/actions_ops.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_folder;
using test::make_message;

class ActionsOps : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A1", "INBOX1");
    store->upsert_folder(make_folder("ARCH", "A1", "Archive", SpecialUse::Archive));
  }

  void add_message(const std::string& id, const std::string& folder, std::optional<uint32_t> uid,
                   std::optional<std::string> header = std::nullopt) {
    auto m = make_message(id, "A1", folder, uid);
    m.message_id_header = std::move(header);
    store->upsert_message(m);
  }

  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(ActionsOps, MoveLocallyAndBack) {
  add_message("M1", "INBOX1", 42);
  store->move_message_local(MessageId("M1"), FolderId("ARCH"));
  auto m = store->get_message(MessageId("M1"));
  EXPECT_EQ(m.folder_id, FolderId("ARCH"));
  EXPECT_EQ(m.uid, std::nullopt);

  store->move_message_local(MessageId("M1"), FolderId("INBOX1"));
  store->set_message_uid(MessageId("M1"), 42u);
  m = store->get_message(MessageId("M1"));
  EXPECT_EQ(m.folder_id, FolderId("INBOX1"));
  EXPECT_EQ(m.uid, 42u);

  // A UID that another row of the folder holds is refused.
  add_message("M2", "INBOX1", 7);
  try {
    store->set_message_uid(MessageId("M1"), 7u);
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Database);
  }
  store->set_message_uid(MessageId("M1"), std::nullopt);
  EXPECT_EQ(store->get_message(MessageId("M1")).uid, std::nullopt);
  // Unknown rows change nothing and are no error.
  EXPECT_NO_THROW(store->move_message_local(MessageId("nope"), FolderId("ARCH")));
  EXPECT_NO_THROW(store->set_message_uid(MessageId("nope"), 1u));
}

// Each local move as the person's actions make it, and where a restore
// would then send the message back: the folder it left for Trash or Junk,
// kept while it only passes between those two, forgotten once it is moved
// anywhere else; never a folder that is gone, Drafts, or another account's.
TEST_F(ActionsOps, TheWayBackIsTheFolderLeftForTrashOrJunk) {
  store->upsert_folder(make_folder("TRASH", "A1", "Trash", SpecialUse::Trash));
  store->upsert_folder(make_folder("JUNK", "A1", "Junk", SpecialUse::Junk));
  store->upsert_folder(make_folder("SENT", "A1", "Sent", SpecialUse::Sent));
  store->upsert_folder(make_folder("DRAFTS", "A1", "Drafts", SpecialUse::Drafts));
  store->upsert_folder(make_folder("WORK", "A1", "Work"));
  test::seed_account(*store, "A2", "INBOX2");
  const MessageId m("M1");
  const auto way_back = [&]() -> std::string {
    const auto found = store->way_back_folders({m, MessageId("nope")});
    EXPECT_LE(found.size(), 1u);
    return found.contains(m) ? found.at(m).text() : "-";
  };
  // Moves one row, or many in one statement, or puts rows back as an undo
  // does: all three keep the same rule.
  const auto one = [&](const char* to) { store->move_message_local(m, FolderId(to)); };
  const auto many = [&](const char* to) {
    store->with_conn([&](Conn& c) { move_messages_local(c, {m, MessageId("M9")}, FolderId(to)); });
  };
  const auto back = [&](const char* to) {
    store->with_conn([&](Conn& c) {
      restore_message_locations(c, {MsgRef{m, FolderId(to), "", 5}});
    });
  };
  struct Step {
    std::function<void(const char*)> move;
    const char* to;
    const char* expected;
  } steps[] = {
      {one, "TRASH", "INBOX1"}, {many, "JUNK", "INBOX1"}, {back, "TRASH", "INBOX1"},
      {back, "INBOX1", "-"},    {many, "ARCH", "-"},      {many, "TRASH", "ARCH"},
      {one, "WORK", "-"},       {one, "JUNK", "WORK"},    {one, "SENT", "-"},
      {many, "TRASH", "SENT"},  {one, "INBOX1", "-"},     {one, "DRAFTS", "-"},
      {one, "TRASH", "DRAFTS"},  // a draft deleted goes back to Drafts
  };
  add_message("M1", "INBOX1", 5);
  add_message("M9", "ARCH", 6);
  for (const auto& step : steps) {
    step.move(step.to);
    EXPECT_EQ(way_back(), step.expected) << "after a move to " << step.to;
  }
  EXPECT_EQ(store->way_back_folders({MessageId("M9")}).at(MessageId("M9")), FolderId("ARCH"));

  // A folder that is gone, or one of another account, is no way back.
  one("WORK");
  one("TRASH");
  ASSERT_EQ(way_back(), "WORK");
  store->with_conn([](Conn& c) { c.execute("DELETE FROM folders WHERE id = 'WORK'"); });
  EXPECT_EQ(way_back(), "-");
  store->with_conn([](Conn& c) {
    c.execute("UPDATE messages SET moved_from_folder_id = 'INBOX2' WHERE id = 'M1'");
  });
  EXPECT_EQ(way_back(), "-");
}

// The threshold is a multiple of 256, which SQLite also reads as turning
// spilling off: the cache would then grow with whatever a large write
// changes. The cache's size comes back as it was set, in KiB.
TEST_F(ActionsOps, LargeWriteCacheBoundsTheCacheAndGivesItBack) {
  store->with_conn([](Conn& c) {
    auto pragma = [&c](const char* sql) {
      return *c.query_one(sql, [](const Row& r) { return r.i64_at(0); });
    };
    const int64_t spill = pragma("PRAGMA cache_spill");
    const int64_t size = pragma("PRAGMA cache_size");
    ASSERT_GT(spill, 0);
    ASSERT_LT(size, 0);
    {
      const LargeWriteCache held(c);
      EXPECT_EQ(pragma("PRAGMA cache_spill"), LargeWriteCache::kLargeWritePages);
      EXPECT_EQ(pragma("PRAGMA cache_size"), LargeWriteCache::kLargeWritePages);
    }
    EXPECT_EQ(pragma("PRAGMA cache_spill"), spill);
    EXPECT_EQ(pragma("PRAGMA cache_size"), size);
  });
}

TEST_F(ActionsOps, PinAndMute) {
  store->with_conn([](Conn& c) {
    c.execute("INSERT INTO identities (id) VALUES ('I1')");
    c.execute("INSERT INTO conversations (id, identity_id) VALUES ('C1', 'I1')");
  });
  auto flags = [&] {
    return store->with_conn([](Conn& c) {
      return std::make_pair(test::sql_int(c, "SELECT pinned FROM conversations WHERE id = 'C1'"),
                            test::sql_int(c, "SELECT muted FROM conversations WHERE id = 'C1'"));
    });
  };
  store->set_conversation_pin(ConversationId("C1"), true);
  EXPECT_EQ(flags(), std::make_pair(int64_t{1}, int64_t{0}));
  store->set_conversation_mute(ConversationId("C1"), true);
  store->set_conversation_pin(ConversationId("C1"), false);
  EXPECT_EQ(flags(), std::make_pair(int64_t{0}, int64_t{1}));
  EXPECT_NO_THROW(store->set_conversation_pin(ConversationId("nope"), true));
}

TEST_F(ActionsOps, FolderByRole) {
  store->upsert_folder(make_folder("T1", "A1", "Trash", SpecialUse::Trash));
  store->upsert_folder(make_folder("T2", "A1", "Deleted", SpecialUse::Trash));
  store->upsert_folder(make_folder("T3", "A1", "deleted", SpecialUse::Trash));
  EXPECT_EQ(store->folder_by_special_use(AccountId("A1"), SpecialUse::Trash)->id, FolderId("T2"));
  EXPECT_EQ(store->folder_by_special_use(AccountId("A1"), SpecialUse::Inbox)->id,
            FolderId("INBOX1"));
  EXPECT_EQ(store->folder_by_special_use(AccountId("A1"), SpecialUse::Sent), std::nullopt);
  EXPECT_EQ(store->folder_by_special_use(AccountId("nope"), SpecialUse::Inbox), std::nullopt);
}

TEST_F(ActionsOps, MessageIdLookUps) {
  add_message("L1", "INBOX1", std::nullopt, "<x@h>");
  add_message("S9", "INBOX1", 9, "<x@h>");
  add_message("S3", "INBOX1", 3, "<x@h>");
  add_message("Y9", "INBOX1", 9 + 1, "<y@h>");
  add_message("Y3", "INBOX1", 3 + 1, "<y@h>");
  add_message("Z", "ARCH", 1, "<z@h>");
  const AccountId a("A1");
  const FolderId inbox("INBOX1");
  // A local copy without UID is found before the server copies.
  EXPECT_EQ(store->find_message_by_message_id_in_folder(a, inbox, "<x@h>"), MessageId("L1"));
  EXPECT_EQ(store->find_message_by_message_id_in_folder(a, inbox, "<y@h>"), MessageId("Y3"));
  EXPECT_EQ(store->find_message_by_message_id_in_folder(a, inbox, "<z@h>"), std::nullopt);
  EXPECT_EQ(store->find_message_by_message_id_in_folder(a, inbox, "x@h"), std::nullopt);

  EXPECT_TRUE(store->message_id_known_in_account(a, "<z@h>"));
  EXPECT_FALSE(store->message_id_known_in_account(a, "z@h"));
  EXPECT_FALSE(store->message_id_known_in_account(a, "<Z@H>"));
  EXPECT_FALSE(store->message_id_known_in_account(AccountId("other"), "<z@h>"));
}

}  // namespace
}  // namespace ostrakon::store
