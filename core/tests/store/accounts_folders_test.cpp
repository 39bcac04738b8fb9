/*
 * Checks how accounts and folders are stored, read back, listed and removed, against a fresh
 * SQLite file for each test. Tests write through the store's own methods and use raw SQL on the
 * same connection to damage rows or to count them. Rows depend on each other: an account must
 * exist before its folders and a folder before its messages, and removal follows the same links
 * downwards. Conversations and identities stand outside that chain and outlive an account.
 */
#include <gtest/gtest.h>

#include "core/tests/store/support/fixtures.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_account;
using test::make_folder;
using test::make_message;
using test::sql_int;

class AccountsFolders : public ::testing::Test {
 protected:
  void SetUp() override { store = Store::open((dir / "ostrakon.sqlite3").string()); }
  // Runs on the store's own connection, to put in values its methods would not write.
  void sql(const std::string& text) {
    store->with_conn([&](Conn& c) { c.exec_batch(text); });
  }
  // For queries that give a single integer.
  int64_t count(const std::string& text) {
    return store->with_conn([&](Conn& c) { return sql_int(c, text); });
  }
  ostrakon::testing::TempDir dir;
  std::shared_ptr<Store> store;
};

// The kind must match exactly and the text need only occur somewhere in the message. An exception
// of another type is not caught and fails the test by itself.
void expect_error(const std::function<void()>& fn, CoreError::Kind kind, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

TEST_F(AccountsFolders, MissingAccount) {
  AccountId missing("NOPE");
  // Reading a label or an avatar treats a missing account as having none, while reading or
  // changing the account itself reports NotFound.
  EXPECT_EQ(store->get_account_label(missing), std::nullopt);
  EXPECT_EQ(store->get_account_avatar(missing), std::nullopt);
  const std::string text = "not found: account NOPE";
  expect_error([&] { store->get_account(missing); }, CoreError::Kind::NotFound, text);
  expect_error([&] { store->set_signature(missing, "sig"); }, CoreError::Kind::NotFound, text);
  expect_error([&] { store->set_account_label(missing, "x"); }, CoreError::Kind::NotFound, text);
  expect_error([&] { store->set_account_state(missing, AccountState::Attention); },
               CoreError::Kind::NotFound, text);
  expect_error([&] { store->set_account_avatar(missing, Blob{1}); }, CoreError::Kind::NotFound,
               text);
  store->remove_account(missing);  // not an error
}

TEST_F(AccountsFolders, ResavingKeepsLabelAvatarAndCreationTime) {
  // The second argument is the creation time, which the second save below must not change.
  auto a = make_account("A", 1000);
  a.login = "login";
  a.signature = "-- \nA";
  a.pinned_cert_sha256 = std::string(64, 'a');
  store->upsert_account(a);
  store->set_account_label(a.id, "Work");
  store->set_account_avatar(a.id, Blob{0x89, 'P', 'N', 'G'});
  auto stored_updated = store->get_account(a.id).updated_at;
  EXPECT_GE(stored_updated, 1000);  // the label stamped it

  a.email = "new@example.org";
  a.imap.port = 143;
  a.imap.security = Security::StartTls;
  a.capabilities = {"IMAP4rev1", "QRESYNC"};
  a.self_aliases = {"me@example.org"};
  a.state = AccountState::Offline;
  a.created_at = 5;  // ignored on conflict
  // Earlier than the time stamped by the label, and still expected back: the save stores the given
  // value and does not keep the later one.
  a.updated_at = 7;
  // An emptied optional has to clear the column. A save that skipped absent values would leave the
  // old login in place.
  a.login.reset();
  store->upsert_account(a);

  auto back = store->get_account(a.id);
  // All fields come from the second save except the creation time. The label and the avatar are
  // not part of the account object, so they are read on their own.
  auto expected = a;
  expected.created_at = 1000;
  EXPECT_EQ(back, expected);
  EXPECT_EQ(store->get_account_label(a.id), "Work");
  EXPECT_EQ(store->get_account_avatar(a.id), (Blob{0x89, 'P', 'N', 'G'}));
  store->set_account_avatar(a.id, std::nullopt);
  EXPECT_EQ(store->get_account_avatar(a.id), std::nullopt);
  EXPECT_EQ(store->get_account(a.id).updated_at, 7);  // avatars leave updated_at alone
}

TEST_F(AccountsFolders, LabelsAreTrimmedAndBlankMeansNone) {
  store->upsert_account(make_account("A"));
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {
      {"  Work \t", "Work"}, {"Личное", "Личное"},         {"\u00A0Дом\u3000", "Дом"},
      {"A B", "A B"},        {"   ", std::nullopt},        {"\u00A0\n", std::nullopt},
      {"", std::nullopt},    {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    store->set_account_label(AccountId("A"), c.given);
    EXPECT_EQ(store->get_account_label(AccountId("A")), c.stored) << c.given.value_or("(none)");
    // Looks at the column itself, because the getter reads a blank label as none and would hide
    // blanks that had been stored. The table has one account, so the query gives one row.
    EXPECT_EQ(count("SELECT label IS NULL FROM accounts"), c.stored ? 0 : 1);
  }
  // Written by other means, a label is returned as stored; blanks only read as none.
  sql("UPDATE accounts SET label = '  padded  '");
  EXPECT_EQ(store->get_account_label(AccountId("A")), "  padded  ");
  sql("UPDATE accounts SET label = ' '");
  EXPECT_EQ(store->get_account_label(AccountId("A")), std::nullopt);
}

TEST_F(AccountsFolders, DamagedRowsFailOrDegradeAsDocumented) {
  store->upsert_account(make_account("A"));
  store->upsert_folder(make_folder("F", "A", "INBOX", SpecialUse::Inbox));
  // The numbers lie just outside their fields: 4294967296 is 2^32, one more than 32 bits hold, and
  // 70000 is above the highest port, 65535. Reading must fail on them instead of cutting them down
  // to a wrong but plausible value. Names of roles and security modes must match in case too.
  struct Case {
    std::string damage;
    std::function<void()> read;
    std::string error;  // empty: the read succeeds
  } cases[] = {
      {"UPDATE folders SET special_use = 'Inbox'", [&] { store->list_folders(AccountId("A")); },
       R"(database error: invalid SpecialUse value "Inbox")"},
      {"UPDATE folders SET uidvalidity = 4294967296", [&] { store->get_folder(FolderId("F")); },
       "4294967296"},
      {"UPDATE accounts SET imap_port = 70000", [&] { store->list_accounts(); }, "70000"},
      {"UPDATE accounts SET smtp_security = 'TLS'", [&] { store->get_account(AccountId("A")); },
       R"(invalid Security value "TLS")"},
      {"UPDATE accounts SET capabilities_json = '[oops', self_aliases_json = '{}'",
       [&] {
         // Lives only as long as this read, so it sees no warnings from the other cases.
         test::LogCapture log;
         auto a = store->get_account(AccountId("A"));
         // Broken JSON and JSON of the wrong shape, an object where a list belongs, both give an
         // empty list, so the account can still be opened.
         EXPECT_TRUE(a.capabilities.empty());
         EXPECT_TRUE(a.self_aliases.empty());
         EXPECT_TRUE(log.warnings().empty());  // account lists degrade silently
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    // Each case starts from the sound rows.
    store->upsert_account(make_account("A"));
    // Saving over the damaged row replaces its values, so this also undoes the damage of the case
    // before.
    store->upsert_folder(make_folder("F", "A", "INBOX", SpecialUse::Inbox));
    sql(c.damage);
    if (c.error.empty()) {
      c.read();
    } else {
      expect_error(c.read, CoreError::Kind::Database, c.error);
    }
  }
}

TEST_F(AccountsFolders, UpsertFolderIsKeyedByAccountAndPath) {
  store->upsert_account(make_account("A"));
  auto f = make_folder("F1", "A", "INBOX", SpecialUse::Inbox);
  f.highestmodseq = 0xFFFF'FFFF'FFFF'FFF0ull;  // above i64: stored bit for bit
  // The largest value 32 bits hold, which the database must return unchanged.
  f.uidvalidity = 4'294'967'295u;
  store->upsert_folder(f);
  EXPECT_EQ(store->get_folder(FolderId("F1")), f);

  auto again = f;
  // A new id with the same account and path updates the existing row, and the stored id stays F1.
  // A caller that went on using F2 would find no folder, as the next check shows.
  again.id = FolderId("F2");
  again.name = "Входящие";
  again.subscribed = false;
  again.unread_count = 42;
  store->upsert_folder(again);
  expect_error([&] { store->get_folder(FolderId("F2")); }, CoreError::Kind::NotFound,
               "not found: folder F2");
  auto stored = store->get_folder(FolderId("F1"));
  again.id = FolderId("F1");
  EXPECT_EQ(stored, again);

  // The database itself refuses a folder whose account does not exist.
  expect_error([&] { store->upsert_folder(make_folder("F3", "NOBODY", "X")); },
               CoreError::Kind::Database, "FOREIGN KEY constraint failed");
}

TEST_F(AccountsFolders, ListFoldersOrdersByRoleThenNameWithLiveUnreadCounts) {
  store->upsert_account(make_account("A"));
  store->upsert_account(make_account("B"));
  struct F {
    const char* id;
    const char* path;
    SpecialUse use;
  } folders[] = {
      {"f-alpha", "alpha", SpecialUse::None},
      {"f-trash", "Trash", SpecialUse::Trash},
      {"f-archive-plain", "archive", SpecialUse::None},
      {"f-sent", "Sent", SpecialUse::Sent},
      {"f-Zeta", "Zeta", SpecialUse::None},
      {"f-archive", "Archive", SpecialUse::Archive},
      {"f-junk", "Junk", SpecialUse::Junk},
      {"f-drafts", "Drafts", SpecialUse::Drafts},
      {"f-inbox", "INBOX", SpecialUse::Inbox},
  };
  for (const auto& f : folders) store->upsert_folder(make_folder(f.id, "A", f.path, f.use));
  store->upsert_folder(make_folder("b-inbox", "B", "INBOX", SpecialUse::Inbox));

  // Unread mail without a conversation (from the person to the person
  // only, or with no sender) is listed nowhere, so it is not counted
  // either, except in drafts, where every message counts.
  test::seed_conversation(*store, "C");
  // Used for both the message id and the uid, so each added message is distinct.
  uint32_t uid = 1;
  auto add = [&](const char* folder, std::vector<Flag> flags, bool in_conversation = true) {
    auto m = make_message("m" + std::to_string(uid), "A", folder, uid);
    m.flags = std::move(flags);
    if (in_conversation) m.conversation_id = ConversationId("C");
    ++uid;
    store->upsert_message(m);
  };
  add("f-inbox", {});
  add("f-inbox", {Flag::Flagged, Flag::Answered});
  add("f-inbox", {Flag::Seen});
  // Not marked Seen, yet not counted: outside the drafts folder a draft is no unread mail.
  add("f-inbox", {Flag::Draft});
  add("f-inbox", {Flag::Flagged, Flag::Seen});
  add("f-inbox", {}, false);
  add("f-inbox", {Flag::Answered}, false);
  for (int i = 0; i < 3; ++i) add("f-drafts", {Flag::Seen, Flag::Draft});
  add("f-drafts", {Flag::Draft}, false);
  add("f-trash", {});
  add("f-sent", {}, false);

  auto stored = make_folder("f-sent", "A", "Sent", SpecialUse::Sent);
  // A stored count that disagrees with the messages, to tell the two sources apart: the list
  // counts the messages and shows 0, while get_folder returns 42.
  stored.unread_count = 42;
  store->upsert_folder(stored);

  auto list = store->list_folders(AccountId("A"));
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& f : list) got.emplace_back(f.id.text(), f.unread_count);
  // Folders with a role come first, in a fixed order of roles. The rest go by name with capitals
  // first, so Zeta stands before alpha. Of the seven inbox messages only the first two count: the
  // others are seen, drafts or without a conversation. Drafts counts all four of its messages,
  // read ones included.
  std::vector<std::pair<std::string, int64_t>> expected = {
      {"f-inbox", 2}, {"f-drafts", 4}, {"f-junk", 0},  {"f-sent", 0},          {"f-archive", 0},
      {"f-trash", 1}, {"f-Zeta", 0},   {"f-alpha", 0}, {"f-archive-plain", 0},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(store->get_folder(FolderId("f-sent")).unread_count, 42);  // the stored value
  EXPECT_EQ(store->list_folders(AccountId("B")).size(), 1u);
}

// Both accounts get the same set of rows, and their messages share one conversation. What is left
// afterwards shows whether the removal took too little or reached into the other account.
TEST_F(AccountsFolders, RemovingAnAccountTakesEverythingOfItsOwn) {
  test::seed_account(*store, "A", "FA");
  test::seed_account(*store, "B", "FB");
  test::seed_conversation(*store, "C");
  for (const char* account : {"A", "B"}) {
    std::string folder = std::string("F") + account;
    auto m = make_message(std::string("M") + account, account, folder, 1);
    m.conversation_id = ConversationId("C");
    store->upsert_message(m);
    store->upsert_body({m.id, "{}", "text", std::nullopt, 1});
    // The attachment belongs to the message and names no account, so it can only go when its
    // message goes.
    store->add_attachment({AttachmentId(std::string("T") + account), m.id, "2", "a.pdf",
                           "application/pdf", 10, false, std::nullopt, "a.pdf"});
    // Storing the body wrote the full-text row already; made here only if not.
    sql(std::string("INSERT INTO messages_fts (rowid, subject, snippet, body, participants) "
                    "SELECT seq, subject, snippet, '', '' FROM messages WHERE id = 'M") +
        account +
        "' AND seq NOT IN (SELECT rowid FROM messages_fts);"
        "INSERT INTO action_queue (id, account_id, type, created_at) VALUES ('Q" +
        account + "', '" + account +
        "', 'mark_seen', 1);"
        "INSERT INTO sync_state (account_id, folder_id) VALUES ('" +
        account + "', '" + folder + "');");
  }
  store->remove_account(AccountId("A"));
  // Each of these tables held one row per account, so exactly one must be left: two would mean
  // leftovers of A, none would mean that B was hit as well. The full-text table is tied to
  // messages by row number, so a leftover there would be an entry without a message.
  for (const char* table : {"accounts", "folders", "messages", "message_bodies", "attachments",
                            "messages_fts", "action_queue", "sync_state"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
  EXPECT_EQ(store->get_message(MessageId("MB")).account_id, AccountId("B"));
  // The conversation still holds a message of account B, and its identity belongs to no account,
  // so both stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM identities"), 1);

  // Deleting the identity deletes its conversation; its messages stay, unassigned.
  sql("DELETE FROM identities");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(store->get_message(MessageId("MB")).conversation_id, std::nullopt);
}

}  // namespace
}  // namespace ostrakon::store
