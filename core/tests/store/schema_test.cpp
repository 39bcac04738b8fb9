// Opening real database files: a new file, bad paths and foreign files, and
// old files built from the migration steps themselves.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/tests/store/support/fixtures.h"
#include "store/actions_ops.h"
#include "store/schema.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using ostrakon::testing::read_file;
using ostrakon::testing::TempDir;
using ostrakon::testing::write_file;
using test::raw_open;
using test::sql_int;
using test::sql_text;

// A file at schema `version`, made by running steps 1..version, then `sql`.
void make_file_at(const std::filesystem::path& path, int version, const std::string& sql = "") {
  // Goes through a raw connection because Store::open would bring the file up to date at once. The
  // connection closes on return, so the test's own open is the next to touch the file.
  auto conn = raw_open(path);
  // At version 0 no step runs and the file has no tables, so `sql` must then be empty or create
  // what it uses.
  migrate(*conn, version);
  if (!sql.empty()) conn->exec_batch(sql);
}

// The version is the literal 19 here, not kSchemaVersion, so adding a migration step makes these
// checks fail until the number is raised by hand.
TEST(StoreOpen, NewFileHasTheWholeSchema) {
  TempDir dir;
  auto path = dir / "ostrakon.sqlite3";
  {
    // The inner scope drops this store before the same path is opened again below, so the second
    // open starts from what is on disk.
    auto store = Store::open(path.string());
    store->with_conn([](Conn& c) {
      EXPECT_EQ(read_user_version(c), 19);
      // WAL mode is recorded in the database file, but foreign_keys belongs to the connection and
      // has to be switched on at each open, so both are asked through the store's own connection.
      EXPECT_EQ(sql_text(c, "PRAGMA journal_mode"), "wal");
      EXPECT_EQ(sql_int(c, "PRAGMA foreign_keys"), 1);
      for (const char* table :
           {"accounts", "folders", "identities", "identity_addresses", "conversations", "messages",
            "message_bodies", "attachments", "action_queue", "sync_state", "settings"}) {
        EXPECT_EQ(sql_int(c, std::string("SELECT COUNT(*) FROM sqlite_schema WHERE type = "
                                         "'table' AND name = '") +
                                 table + "'"),
                  1)
            << table;
      }
      // The stored CREATE text is searched for fts5 because an ordinary table of the same name
      // would pass a check on the name alone.
      EXPECT_EQ(sql_int(c,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'messages_fts' AND "
                        "sql LIKE '%fts5%'"),
                1);
      EXPECT_EQ(sql_int(c,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND name = "
                        "'messages_fts_ad'"),
                1);
      // Columns added by later steps come last in their tables.
      EXPECT_EQ(sql_text(c, "SELECT name FROM pragma_table_info('accounts') ORDER BY cid DESC"),
                "label");
      // sql_text reads just the first row, so with cid descending it returns the table's last
      // column. A step that appends another column to one of these tables has to change the name
      // expected here.
      EXPECT_EQ(sql_text(c, "SELECT name FROM pragma_table_info('sync_state') ORDER BY cid DESC"),
                "last_flags_reconcile_at");
      EXPECT_EQ(sql_text(c, "SELECT name FROM pragma_table_info('messages') ORDER BY cid DESC"),
                "moved_from_folder_id");
      EXPECT_EQ(
          sql_text(c, "SELECT name FROM pragma_table_info('conversations') ORDER BY cid DESC"),
          "put_away_at");
    });
  }
  // Reopening a current file changes nothing and keeps it at 19.
  auto store = Store::open(path.string());
  store->with_conn([](Conn& c) { EXPECT_EQ(read_user_version(c), 19); });
}

// Each bad path must fail with its own kind and message, and the failure must leave the disk as it
// was: no directory is created and the newer file keeps its bytes.
TEST(StoreOpen, BadPathsAndFilesFailWithTheirKind) {
  TempDir dir;
  // 4096 bytes of 'x' do not begin with SQLite's file header, so SQLite refuses the file as soon
  // as it reads it.
  write_file(dir / "foreign.sqlite3", std::string(4096, 'x'));
  // The file is complete at the current version and then only renumbered one higher, 19 to 20, so
  // the number alone is the reason to refuse it.
  make_file_at(dir / "newer.sqlite3", kSchemaVersion,
               "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1) + ";");
  // The nul in the first path is added as std::string(1, '\0') because appending the literal "\0"
  // would add nothing. Handed on as a C string, that path would be cut to the one ending in "a".
  // In the second case SQLite can create a file but not the directory above it.
  struct Case {
    std::string path;
    CoreError::Kind kind;
    std::string text;  // part of what()
  } cases[] = {
      {(dir / "a").string() + std::string(1, '\0') + "b", CoreError::Kind::Database,
       "database error: nul byte"},
      {(dir / "missing" / "ostrakon.sqlite3").string(), CoreError::Kind::Database,
       "database error: unable to open database file"},
      {(dir / "foreign.sqlite3").string(), CoreError::Kind::Database,
       "database error: file is not a database"},
      {(dir / "newer.sqlite3").string(), CoreError::Kind::Migration,
       "migration error: database schema version " + std::to_string(kSchemaVersion + 1) +
           " is newer"},
  };
  // Taken before the loop, so that the comparison after it covers whatever the refused open did to
  // the file.
  auto newer_before = read_file(dir / "newer.sqlite3");
  for (const auto& c : cases) {
    try {
      // ADD_FAILURE records the problem and goes on, so one path that opens by mistake does not
      // hide the results of the remaining cases.
      Store::open(c.path);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      // Only a part of the message is compared, so text around it may vary, while the prefix still
      // ties the wording to the kind.
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read_file(dir / "newer.sqlite3"), newer_before);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(StoreOpen, OldFilesMigrateWithTheirRowsIntact) {
  // The same text runs at versions 1, 5, 7 and 9, so it may name only columns that exist from step
  // 1 on. A column from a later step would break the insert at version 1. Parents come before the
  // rows that refer to them.
  const std::string account =
      "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', 'a@x.org', "
      "'imap.x.org', 993, 'tls', 'smtp.x.org', 465, 'tls', 'ostrakon://A', 1, 2);"
      "INSERT INTO folders (id, account_id, path, name, special_use) "
      "VALUES ('F', 'A', 'INBOX', 'Inbox', 'inbox');"
      "INSERT INTO messages (id, account_id, folder_id, uid, subject, flags_json) "
      "VALUES ('M', 'A', 'F', 7, 'plain subject', '[\"seen\"]');"
      "INSERT INTO identities (id, canonical_name) VALUES ('I', 'Ann');"
      "INSERT INTO sync_state (account_id, folder_id, strategy) VALUES ('A', 'F', 'qresync');";
  // Version 0 stands for an empty file: there are no tables to put rows in, so that pass checks
  // only the final version and skips the rest.
  for (int version : {0, 1, 5, 7, 9}) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto path = dir / "ostrakon.sqlite3";
    make_file_at(path, version, version == 0 ? "" : account);
    auto store = Store::open(path.string());
    store->with_conn([](Conn& c) { EXPECT_EQ(read_user_version(c), 19); });
    if (version == 0) continue;
    auto a = store->get_account(AccountId("A"));
    EXPECT_EQ(a.email, "a@x.org");
    // The insert names neither signature nor label, so both must read as absent, not as empty
    // text. Files at 1, 5 and 7 gain the label column during this open, since step 9 adds it; the
    // file at 9 already has it, holding NULL.
    EXPECT_EQ(a.signature, std::nullopt);
    EXPECT_EQ(store->get_account_label(AccountId("A")), std::nullopt);
    auto m = store->get_message(MessageId("M"));
    EXPECT_EQ(m.subject, "plain subject");
    // The stored text ["seen"] is read back through the store, which shows that the old JSON form
    // of the flags is still understood after every migration.
    EXPECT_EQ(m.flags, std::vector<Flag>{Flag::Seen});
    store->with_conn([](Conn& c) {
      // Identities at step 5 have no such column yet. Rows from before it must come out as 0, so
      // that an upgrade does not turn remote images on for anyone.
      EXPECT_EQ(sql_int(c, "SELECT allow_remote_images FROM identities WHERE id = 'I'"), 0);
      EXPECT_EQ(sql_text(c, "SELECT strategy FROM sync_state"), "qresync");
      EXPECT_EQ(sql_int(c,
                        "SELECT COUNT(*) FROM sync_state WHERE last_flags_reconcile_at IS "
                        "NULL"),
                1);
    });
  }
}

// Mail already in Trash or Junk when a store gains the folder a message was
// moved out of has no such folder: a restore sends it to the Inbox. A move
// made after the upgrade records it.
TEST(StoreOpen, MailInTrashBeforeTheUpgradeHasNoWayBack) {
  TempDir dir;
  auto path = dir / "ostrakon.sqlite3";
  // At step 16 one message already lies in Trash and the other in the archive. The inserts can't
  // say where the first came from, and the migration has nothing to work it out from.
  make_file_at(path, 16,
               "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
               "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', "
               "'a@x.org', 'h', 993, 'tls', 'h', 465, 'tls', 'ostrakon://A', 1, 1);"
               "INSERT INTO folders (id, account_id, path, name, special_use) VALUES "
               "('F', 'A', 'INBOX', 'Inbox', 'inbox'), ('R', 'A', 'Archive', 'Archive', "
               "'archive'), ('T', 'A', 'Trash', 'Trash', 'trash');"
               "INSERT INTO messages (id, account_id, folder_id, uid) VALUES "
               "('in-trash', 'A', 'T', 1), ('archived', 'A', 'R', 2);");
  auto store = Store::open(path.string());
  store->with_conn([](Conn& c) {
    EXPECT_EQ(read_user_version(c), 19);
    // Both rows keep NULL, the one in Trash included: the migration fills in no guess.
    EXPECT_EQ(sql_int(c, "SELECT COUNT(*) FROM messages WHERE moved_from_folder_id IS NULL"), 2);
  });
  const std::vector<MessageId> ids{MessageId("in-trash"), MessageId("archived")};
  // A message without a recorded folder is left out of the map, so callers find no entry instead
  // of an empty folder id.
  EXPECT_TRUE(store->way_back_folders(ids).empty());
  // The move takes the message from R to T and records R. The result then holds that one entry,
  // while 'in-trash' is still missing from it although it was asked for.
  store->move_message_local(MessageId("archived"), FolderId("T"));
  EXPECT_EQ(store->way_back_folders(ids),
            (std::map<MessageId, FolderId>{{MessageId("archived"), FolderId("R")}}));
}

// A store from before conversations kept when the person put them away:
// every row starts without the time and keeps its marker; the time, once
// noted, counts in the marker's triggers.
TEST(StoreOpen, AnOlderStoreLearnsWhenConversationsArePutAway) {
  TempDir dir;
  auto path = dir / "ostrakon.sqlite3";
  // Step 18 is the last one without put_away_at. The conversation row goes in last, when the
  // per-folder rows its marker depends on are already there.
  make_file_at(path, 18,
               "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
               "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', "
               "'a@x.org', 'h', 993, 'tls', 'h', 465, 'tls', 'ostrakon://A', 1, 1);"
               "INSERT INTO folders (id, account_id, path, name, special_use) VALUES "
               "('S', 'A', 'Sent', 'Sent', 'sent'), ('R', 'A', 'Archive', 'Archive', 'archive');"
               "INSERT INTO identities (id) VALUES ('I');"
               // Sent mail newer than what was archived.
               "INSERT INTO folder_conversations (folder_id, conversation_id, message_count, "
               "unread_count, flagged_count, attachment_count, latest_at) VALUES "
               "('R', 'E', 1, 0, 0, 0, 2), ('S', 'E', 1, 0, 0, 0, 7);"
               "INSERT INTO conversations (id, identity_id) VALUES ('E', 'I');");
  auto store = Store::open(path.string());
  // Joins time and marker into one text: "-:1" is no time and listed, "9:0" is put away at 9 and
  // not listed. IFNULL is needed because || with a NULL side gives NULL, and sql_text would then
  // return an empty optional that is dereferenced here.
  const auto row = [&] {
    return store->with_conn([](Conn& c) {
      return *sql_text(c,
                       "SELECT IFNULL(put_away_at, '-') || ':' || in_visible_folder FROM "
                       "conversations WHERE id = 'E'");
    });
  };
  // E has Sent mail at 7, newer than its archived mail at 2, so it is listed while no time is
  // noted.
  EXPECT_EQ(row(), "-:1");
  // 9 is later than the newest mail at 7, so noting the time must take E off the list at once,
  // without any change to its folders.
  store->transaction([](Conn& c) { note_put_away(c, AccountId("A"), {ConversationId("E")}, 9); });
  EXPECT_EQ(row(), "9:0");
  // A folder changing kind reads the marker again, with the time.
  store->with_conn(
      [](Conn& c) { c.exec_batch("UPDATE folders SET special_use = 'none' WHERE id = 'R'"); });
  // With R a plain folder, E has mail outside Archive and Sent, and that lists it whatever the
  // time says. The time itself stays at 9.
  EXPECT_EQ(row(), "9:1");
  store->with_conn(
      [](Conn& c) { c.exec_batch("UPDATE folders SET special_use = 'archive' WHERE id = 'R'"); });
  // This is the step that proves the folder trigger uses the time: comparing only Sent at 7 with
  // the archive at 2 would give 1 again.
  EXPECT_EQ(row(), "9:0");
}

// The triggers of the list's marker by name: "name:1" for each present.
std::string marker_triggers(Conn& c) {
  // The result is each trigger found, followed by a space, in the order of the list and not of the
  // schema. Callers can therefore compare it with a fixed text, which has to end in a space too.
  std::string out;
  for (const char* name :
       {"conversations_visible_folder_ai", "folders_visible_folder_ai", "folders_visible_folder_au",
        "folders_visible_folder_ad", "conversations_listed_ai", "folders_listed_ai",
        "folders_listed_au", "folders_listed_ad"}) {
    if (sql_int(c, std::string("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                               "name = '") +
                       name + "'") == 1) {
      out += std::string(name) + " ";
    }
  }
  return out;
}

// Comparing for equality with this text also proves that the four visible_folder triggers are
// gone, since marker_triggers would put any of them in its result.
constexpr const char* kListedTriggers =
    "conversations_listed_ai folders_listed_ai folders_listed_au folders_listed_ad ";

// A store at step 16 keeps the marker's first form, which lists a
// conversation for its Sent mail alone: the migration replaces its triggers
// and reads every marker again, and the new triggers then follow the
// folders. A new store has only the new triggers.
TEST(StoreOpen, TheListedMarkerTriggersAreReplacedByAMigration) {
  TempDir dir;
  // The test keeps one raw connection so that it can stop at step 16, look at the old state and
  // then run the remaining steps itself.
  auto conn = raw_open(dir / "ostrakon.sqlite3");
  migrate(*conn, 16);
  conn->exec_batch(
      "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', 'a@x.org', "
      "'h', 993, 'tls', 'h', 465, 'tls', 'ostrakon://A', 1, 1);"
      "INSERT INTO folders (id, account_id, path, name, special_use) VALUES "
      "('F', 'A', 'INBOX', 'Inbox', 'inbox'), ('S', 'A', 'Sent', 'Sent', 'sent'), "
      "('R', 'A', 'Archive', 'Archive', 'archive');"
      "INSERT INTO identities (id) VALUES ('I'), ('J'), ('K');"
      // C: archived, with older Sent mail; D: in the inbox; E: Sent mail newer
      // than what was archived.
      "INSERT INTO folder_conversations (folder_id, conversation_id, message_count, "
      "unread_count, flagged_count, attachment_count, latest_at) VALUES "
      "('S', 'C', 1, 0, 0, 0, 1), ('R', 'C', 2, 0, 0, 0, 5), ('F', 'D', 1, 1, 0, 0, 3), "
      "('R', 'E', 1, 0, 0, 0, 2), ('S', 'E', 1, 0, 0, 0, 7);"
      "INSERT INTO conversations (id, identity_id) VALUES ('C', 'I'), ('D', 'J'), ('E', 'K');");
  // The ordering sits in the subquery so that group_concat receives the rows by id and the text
  // can be compared as a whole.
  const auto markers = [](Conn& c) {
    return *sql_text(c,
                     "SELECT group_concat(id || ':' || in_visible_folder, ' ') FROM "
                     "(SELECT id, in_visible_folder FROM conversations ORDER BY id)");
  };
  // These are preconditions, hence ASSERT: if the old form did not list C or had other triggers,
  // the checks after the migration would prove nothing.
  ASSERT_EQ(markers(*conn), "C:1 D:1 E:1");
  ASSERT_EQ(marker_triggers(*conn),
            "conversations_visible_folder_ai folders_visible_folder_ai folders_visible_folder_au "
            "folders_visible_folder_ad ");

  // Without a target version, migrate runs through to kSchemaVersion.
  migrate(*conn);
  EXPECT_EQ(read_user_version(*conn), kSchemaVersion);
  EXPECT_EQ(marker_triggers(*conn), kListedTriggers);
  // C drops out because its archived mail at 5 is newer than its Sent mail at 1. E stays because
  // its Sent mail at 7 is newer than the archived mail at 2, and D stays for its inbox mail. No
  // row was touched in between, so the migration itself must have read the markers again.
  EXPECT_EQ(markers(*conn), "C:0 D:1 E:1");
  // The archive becomes a plain folder: C is listed again.
  conn->exec_batch("UPDATE folders SET special_use = 'none' WHERE id = 'R'");
  EXPECT_EQ(markers(*conn), "C:1 D:1 E:1");

  // A second file, empty at first, must end with the same four triggers as the upgraded one.
  auto store = Store::open((dir / "new.sqlite3").string());
  store->with_conn([](Conn& c) { EXPECT_EQ(marker_triggers(c), kListedTriggers); });
}

// The file stops at step 5, so opening it runs step 6 over rows that still hold encoded text. That
// text is stored twice, in messages and in the full-text table, and both copies must come out
// decoded and equal.
TEST(StoreOpen, StepSixDecodesEncodedWordsLeftInStoredHeaders) {
  TempDir dir;
  auto path = dir / "ostrakon.sqlite3";
  // "Привет" as one base64 encoded word in UTF-8.
  const std::string encoded = "=?UTF-8?B?0J/RgNC40LLQtdGC?=";
  {
    auto conn = raw_open(path);
    migrate(*conn, 5);
    conn->exec_batch(
        "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security, secret_ref, created_at, updated_at) VALUES ('A', 'a@x.org', "
        "'h', 993, 'tls', 'h', 465, 'tls', 'ostrakon://A', 1, 1);"
        "INSERT INTO folders (id, account_id, path, name) VALUES ('F', 'A', 'INBOX', 'INBOX');"
        "INSERT INTO identities (id) VALUES ('I');");
    // The rows cover a header that is wholly encoded, an encoded word after plain text, text that
    // only resembles the marker, and text without it. The missing subject must stay NULL and not
    // become an empty string.
    struct Row {
      const char* id;
      std::optional<std::string> subject, snippet;
    } rows[] = {
        {"encoded-subject", encoded, "plain snippet"},
        {"encoded-snippet", std::nullopt, "see " + encoded},
        {"plain", "a =? b", "untouched =?"},  // contains "=?" but no encoded word
        {"no-marker", "Привет", "hello"},
    };
    int64_t seq = 0;
    for (const auto& r : rows) {
      conn->execute(
          "INSERT INTO messages (id, account_id, folder_id, subject, snippet) "
          "VALUES (?1, 'A', 'F', ?2, ?3)",
          r.id, r.subject, r.snippet);
      // Read straight after the insert, because the full-text row must carry the same number as
      // messages.seq. The join further down pairs the two tables by it.
      seq = conn->last_insert_rowid();
      conn->execute(
          "INSERT INTO messages_fts (rowid, subject, snippet, body, participants) "
          "VALUES (?1, ?2, ?3, '', '')",
          seq, r.subject, r.snippet);
    }
    // Conversations hold their own copy of a snippet, which has to be decoded as well.
    conn->execute("INSERT INTO conversations (id, identity_id, snippet) VALUES ('C', 'I', ?1)",
                  encoded);
  }
  auto store = Store::open(path.string());
  struct Expect {
    const char* id;
    std::optional<std::string> subject, snippet;
  } expected[] = {
      {"encoded-subject", "Привет", "plain snippet"},
      {"encoded-snippet", std::nullopt, "see Привет"},
      {"plain", "a =? b", "untouched =?"},
      {"no-marker", "Привет", "hello"},
  };
  for (const auto& e : expected) {
    auto m = store->get_message(MessageId(e.id));
    EXPECT_EQ(m.subject, e.subject) << e.id;
    EXPECT_EQ(m.snippet, e.snippet) << e.id;
    store->with_conn([&](Conn& c) {
      // opt_text_at keeps NULL apart from empty text, so the subject that was never there is
      // compared exactly.
      auto fts = c.query_one(
          "SELECT f.subject, f.snippet FROM messages_fts f JOIN messages m ON m.seq = f.rowid "
          "WHERE m.id = ?1",
          [](const Row& r) {
            return std::pair{r.opt_text_at(0), r.opt_text_at(1)};
          },
          e.id);
      // Leaves the lambda when no row was found, before fts is dereferenced below. The loop still
      // goes on to the next message.
      ASSERT_TRUE(fts);
      EXPECT_EQ(fts->first, e.subject) << e.id;
      EXPECT_EQ(fts->second, e.snippet) << e.id;
    });
  }
  // The search expects 3: 'encoded-subject', 'encoded-snippet' and 'no-marker' all contain the
  // word once decoding is done. The query is in lower case while the stored word has a capital, so
  // the index must ignore case for Cyrillic too.
  store->with_conn([](Conn& c) {
    EXPECT_EQ(sql_text(c, "SELECT snippet FROM conversations"), "Привет");
    // The full-text index finds the decoded word.
    EXPECT_EQ(sql_int(c, "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'привет'"), 3);
  });
}

TEST(StoreOpen, StepEightResetsSyncMonthsOnlyWhereItIsAboveOne) {
  // Only the first value is above 1, so only its syncMonths changes, from 3 to 1, with the theme
  // and the order of keys kept. Values 1 and 0 stay, a missing key is not added, and text that
  // doesn't parse is kept byte for byte.
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {
      {R"({"theme":"dark","syncMonths":3})", R"({"theme":"dark","syncMonths":1})"},
      {R"({"syncMonths":1})", R"({"syncMonths":1})"},
      {R"({"syncMonths":0})", R"({"syncMonths":0})"},
      {R"({"theme":"dark"})", R"({"theme":"dark"})"},
      // A damaged value must not stop the program from ever starting again.
      {R"({"syncMonths":3)", R"({"syncMonths":3)"},
      {"not json", "not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    auto path = dir / "ostrakon.sqlite3";
    {
      auto conn = raw_open(path);
      migrate(*conn, 7);
      // Both keys get the same text through ?1, so any difference afterwards comes from the step
      // treating 'app' alone.
      conn->execute("INSERT INTO settings (key, value_json) VALUES ('app', ?1), ('other', ?1)",
                    c.stored);
    }
    auto store = Store::open(path.string());
    store->with_conn([&](Conn& conn) {
      EXPECT_EQ(sql_text(conn, "SELECT value_json FROM settings WHERE key = 'app'"), c.expected);
      EXPECT_EQ(sql_text(conn, "SELECT value_json FROM settings WHERE key = 'other'"), c.stored);
    });
  }
}

// Steps 6 to 8 succeed before step 9 fails, so this shows that one open is all or nothing across
// several steps, not just within the failing one.
TEST(StoreOpen, FailedStepLeavesTheFileAtItsOldVersion) {
  TempDir dir;
  auto path = dir / "ostrakon.sqlite3";
  // Step 9 will fail: the column it adds is already there.
  make_file_at(path, 5,
               "INSERT INTO settings (key, value_json) VALUES ('app', '{\"syncMonths\":3}');"
               "ALTER TABLE accounts ADD COLUMN label TEXT;");
  try {
    Store::open(path.string());
    FAIL() << "opened";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Migration);
    std::string text = e.what();
    // The error has to carry both SQLite's reason and the statement that failed, so that a report
    // from a user shows which step broke.
    EXPECT_NE(text.find("duplicate column name: label"), std::string::npos) << text;
    EXPECT_NE(text.find("ALTER TABLE accounts ADD COLUMN label TEXT"), std::string::npos) << text;
  }
  // Opened raw, because Store::open would try the migration again and throw instead of showing
  // what is in the file.
  auto conn = raw_open(path);
  EXPECT_EQ(read_user_version(*conn), 5);
  // Steps 6 to 8 are undone with it.
  EXPECT_EQ(sql_text(*conn, "SELECT value_json FROM settings"), R"({"syncMonths":3})");
  // Opening the settings back at 3 shows step 8 was undone; the absent column shows the same for
  // schema changes, which SQLite rolls back along with data.
  EXPECT_EQ(sql_int(*conn,
                    "SELECT COUNT(*) FROM pragma_table_info('identities') WHERE name = "
                    "'allow_remote_images'"),
            0);
}

}  // namespace
}  // namespace ostrakon::store
