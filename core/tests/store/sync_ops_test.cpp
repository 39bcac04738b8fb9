/*
 * Exercises the store methods that a mail sync relies on: flags and deletion by UID, listing a
 * folder's messages, the folder's server status, and the saved sync state. Every test starts with
 * account A1 and its inbox F1 in a new file. Beyond the returned values, the tests look at raw
 * rows and change counts, because several methods promise to write nothing when nothing changed.
 * Values at the edge of their integer types check that nothing wraps on the way through SQLite's
 * signed columns.
 */
#include <algorithm>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/tests/store/support/fixtures.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_folder;
using test::make_message;

class SyncOps : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A1", "F1");
  }

  void add_message(const std::string& id, std::optional<uint32_t> uid,
                   std::vector<Flag> flags = {}) {
    auto m = make_message(id, "A1", "F1", uid);
    m.flags = std::move(flags);
    store->upsert_message(m);
  }
  std::string flags_text(const std::string& id) {
    // The message must exist, since the optional is dereferenced without a check.
    return *store->with_conn([&](Conn& c) {
      return test::sql_text(c, "SELECT flags_json FROM messages WHERE id = '" + id + "'");
    });
  }

  const AccountId a{"A1"};
  const FolderId f{"F1"};
  // Declared before store, so the database is closed before its directory is removed.
  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

// The returned bool tells whether a row was changed. It is false both for flags that are already
// stored and for a UID the folder doesn't have, such as 6 here.
TEST_F(SyncOps, FlagsWriteOnlyOnChange) {
  add_message("M1", 5, {Flag::Seen, Flag::Flagged});
  EXPECT_FALSE(store->set_flags_by_uid(a, f, 5, {Flag::Seen, Flag::Flagged}));
  // The comparison is textual: another order is a change.
  EXPECT_TRUE(store->set_flags_by_uid(a, f, 5, {Flag::Flagged, Flag::Seen}));
  EXPECT_EQ(flags_text("M1"), R"(["flagged","seen"])");
  // No flags are stored as the empty array "[]", not as NULL.
  EXPECT_TRUE(store->set_flags_by_uid(a, f, 5, {}));
  EXPECT_EQ(flags_text("M1"), "[]");
  EXPECT_FALSE(store->set_flags_by_uid(a, f, 6, {Flag::Seen}));
}

TEST_F(SyncOps, UidsMessagesCountsAndDeletion) {
  store->with_conn([](Conn& c) {
    c.execute("INSERT INTO identities (id) VALUES ('I1')");
    c.execute("INSERT INTO conversations (id, identity_id) VALUES ('C1', 'I1')");
  });
  add_message("M1", 5);
  add_message("M2", std::nullopt);
  // 4294967295 is the largest 32-bit UID. It doesn't fit a signed 32-bit integer, so it shows that
  // the value is read at full width.
  auto m3 = make_message("M3", "A1", "F1", 4294967295u);
  m3.conversation_id = ConversationId("C1");
  store->upsert_message(m3);

  // M2 has no UID, so it is missing from this list but still counted in the folder, which gives
  // two UIDs against three messages. The sort makes the comparison independent of the order the
  // store returns.
  auto uids = store->list_message_uids(a, f);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<uint32_t>{5, 4294967295u}));
  EXPECT_EQ(store->count_messages_in_folder(a, f), 3);
  auto rows = store->list_folder_messages(a, f);
  std::sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return x.id < y.id; });
  EXPECT_EQ(rows,
            (std::vector<FolderMessage>{{MessageId("M1"), 5u, std::nullopt},
                                        {MessageId("M2"), std::nullopt, std::nullopt},
                                        {MessageId("M3"), 4294967295u, ConversationId("C1")}}));
  EXPECT_EQ(store->find_message_by_uid(a, f, 5), MessageId("M1"));
  EXPECT_EQ(store->find_message_by_uid(a, f, 6), std::nullopt);

  // Deleting by UID takes the body, attachments and full-text row along.
  store->upsert_body(MessageBody{MessageId("M1"), "{}", "text", std::nullopt, 1});
  store->add_attachment(Attachment{AttachmentId("AT1"), MessageId("M1"), "2", "a.pdf",
                                   "application/pdf", 10, false, std::nullopt, std::nullopt});
  store->index_message(MessageId("M1"));
  // The second call finds nothing to delete and must pass quietly, leaving the other two messages.
  store->delete_message_by_uid(a, f, 5);
  store->delete_message_by_uid(a, f, 5);
  EXPECT_EQ(store->count_messages_in_folder(a, f), 2);
  EXPECT_EQ(store->get_body(MessageId("M1")), std::nullopt);
  EXPECT_EQ(store->get_attachment(AttachmentId("AT1")), std::nullopt);
  // The index keeps rows only for the messages that remain.
  EXPECT_EQ(store->with_conn([](Conn& c) {
    // FTS5 keeps one row per indexed document in this table, with the document's rowid as its id.
    // That rowid is messages.seq, so a row without a matching message is one the deletion left
    // behind.
    return test::sql_int(c,
                         "SELECT COUNT(*) FROM messages_fts_docsize "
                         "WHERE id NOT IN (SELECT seq FROM messages)");
  }),
            0);

  // A UID out of range in the column fails the list rather than wrapping.
  store->with_conn(
      [](Conn& c) { c.execute("UPDATE messages SET uid = 4294967296 WHERE id = 'M3'"); });
  // 4294967296 is one more than 32 bits hold; cut down to that width it would become UID 0. Both
  // lists must throw instead.
  EXPECT_THROW(store->list_message_uids(a, f), CoreError);
  EXPECT_THROW(store->list_folder_messages(a, f), CoreError);
}

TEST_F(SyncOps, FolderStatusWritesOnlyChanges) {
  // Measures writes as the growth of SQLite's running total of changed rows: 1 for a real update,
  // 0 when it was skipped. The store is called from inside with_conn, so its lock must let the
  // same thread in again. Note that modseq comes first here but last in set_folder_status.
  auto changes_after = [&](std::optional<uint64_t> modseq, uint32_t validity, uint32_t next) {
    return store->with_conn([&](Conn& c) {
      const int64_t before = sqlite3_total_changes(c.handle());
      store->set_folder_status(f, validity, next, modseq);
      return sqlite3_total_changes(c.handle()) - before;
    });
  };
  EXPECT_EQ(changes_after(900u, 7, 100), 1);
  EXPECT_EQ(changes_after(900u, 7, 100), 0);
  auto folder = store->get_folder(f);
  EXPECT_EQ(folder.uidvalidity, 7u);
  EXPECT_EQ(folder.uidnext, 100u);
  EXPECT_EQ(folder.highestmodseq, 900u);
  // An absent HIGHESTMODSEQ clears the stored one.
  EXPECT_EQ(changes_after(std::nullopt, 7, 100), 1);
  EXPECT_EQ(store->get_folder(f).highestmodseq, std::nullopt);
  EXPECT_EQ(changes_after(std::nullopt, 7, 100), 0);
  // Values above i64 are stored bit for bit.
  EXPECT_EQ(changes_after(UINT64_MAX, 4294967295u, 0), 1);
  // The column is a signed 64-bit integer, so UINT64_MAX lies there as -1 and has to be turned
  // back on reading.
  folder = store->get_folder(f);
  EXPECT_EQ(folder.highestmodseq, UINT64_MAX);
  EXPECT_EQ(folder.uidvalidity, 4294967295u);
  // A status update must leave the folder's other columns alone.
  EXPECT_EQ(folder.name, "INBOX");
}

TEST_F(SyncOps, SyncStateUpsertReplacesValues) {
  EXPECT_EQ(store->get_sync_state(a, f), std::nullopt);
  SyncState s{a, f, 10, 20, 30, SyncStrategy::Qresync};
  store->upsert_sync_state(s);
  EXPECT_EQ(store->get_sync_state(a, f), s);
  // An absent value has to overwrite the stored 30, not be taken as "keep what is there".
  s.last_flags_reconcile_at = std::nullopt;
  s.strategy = SyncStrategy::Condstore;
  store->upsert_sync_state(s);
  EXPECT_EQ(store->get_sync_state(a, f), s);

  // The lower-case spellings are the known ones, so "Full" stands for damage. Reading must fail
  // and name the value instead of falling back to some strategy.
  store->with_conn([](Conn& c) { c.execute("UPDATE sync_state SET strategy = 'Full'"); });
  try {
    store->get_sync_state(a, f);
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid SyncStrategy value \"Full\""), std::string::npos);
  }
  // The row goes with its folder.
  store->with_conn([](Conn& c) { c.execute("DELETE FROM folders WHERE id = 'F1'"); });
  EXPECT_EQ(store->get_sync_state(a, f), std::nullopt);
}

}  // namespace
}  // namespace ostrakon::store
