/*
 * Covers the message rows of the store together with their bodies, attachments and full-text rows.
 * The fixture seeds one account, a folder for each special use and a conversation; tests write
 * through the store, sometimes damage a column with plain SQL, and read back through the store
 * again. The main rules pinned here are which columns a re-sync may change, how damaged columns
 * are read, which lists leave out Junk and Trash, and that clearing the cache spares drafts and
 * messages without a UID.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/tests/store/support/fixtures.h"
#include "store/json_list.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_folder;
using test::make_message;
using test::sql_int;

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A", "INBOX");
    for (auto [id, use] : {std::pair{"DRAFTS", SpecialUse::Drafts},
                           {"JUNK", SpecialUse::Junk},
                           {"TRASH", SpecialUse::Trash},
                           {"ARCHIVE", SpecialUse::Archive}}) {
      // The folder's id doubles as its name, so tests can use the same short word for both.
      store->upsert_folder(make_folder(id, "A", id, use));
    }
    // The helper add files its messages under conversation C, so it has to exist beforehand.
    test::seed_conversation(*store, "C");
  }
  // Stores a message in conversation C and returns what was written. No UID means a message that
  // exists just locally; no date leaves the date column empty.
  Message add(const std::string& id, const std::string& folder, std::optional<uint32_t> uid,
              std::optional<int64_t> date = 1000) {
    auto m = make_message(id, "A", folder, uid);
    m.date = date;
    m.conversation_id = ConversationId("C");
    store->upsert_message(m);
    return m;
  }
  int64_t count(const std::string& text) {
    return store->with_conn([&](Conn& c) { return sql_int(c, text); });
  }
  // Goes around the store's own writers, which lets a test put values into a column that they
  // would not write.
  void sql(const std::string& text) {
    store->with_conn([&](Conn& c) { c.exec_batch(text); });
  }
  static std::vector<std::string> ids(const std::vector<Message>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id.text());
    return out;
  }
  ostrakon::testing::TempDir dir;
  std::shared_ptr<Store> store;
};

// Compares the kind exactly but looks for the text anywhere in the message, because SQLite and the
// store put their own words around it. Another exception type is not caught and fails the test by
// itself.
void expect_error(const std::function<void()>& fn, CoreError::Kind kind, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

// Derives the fields from n so that messages made with 1 and 2 differ in each column a re-sync
// could touch. The switches go by parity: 1 gives Seen, attachments and a cached raw copy, while 2
// gives Flagged and Answered and neither of the others.
Message full_message(const std::string& id, const std::string& folder, uint32_t uid, int n) {
  auto m = make_message(id, "A", folder, uid);
  auto s = std::to_string(n);
  // With the top bit set the value exceeds the largest signed 64-bit integer, the widest that
  // SQLite stores, so reading the message back also proves that large values survive the round
  // trip.
  m.modseq = 0x8000'0000'0000'0000ull + n;
  m.message_id_header = "<" + s + "@x>";
  m.thread_id = "t" + s;
  m.subject = "Тема " + s;
  m.snippet = "snippet " + s;
  m.from = {Address{"From " + s, "from" + s + "@x.org"}};
  m.to = {Address{std::nullopt, "to" + s + "@x.org"}};
  m.cc = {Address{"Cc", "cc" + s + "@x.org"}, Address{std::nullopt, "c2@x.org"}};
  m.reply_to = {Address{"R", "r" + s + "@x.org"}};
  m.date = 1000 + n;
  m.internaldate = 2000 + n;
  m.flags = n % 2 ? std::vector{Flag::Seen} : std::vector{Flag::Flagged, Flag::Answered};
  m.keywords = {"$label" + s};
  m.in_reply_to = "<p" + s + "@x>";
  m.references = {"<r" + s + "@x>"};
  m.has_attachments = n % 2;
  m.size = 100 * n;
  m.body_state = n % 2 ? BodyState::Headers : BodyState::Full;
  m.raw_cached = n % 2;
  return m;
}

// The row a re-sync of `first` with `second` leaves: the twelve columns a
// conflict updates from the second, the rest kept from the first.
Message resynced(const Message& first, const Message& second) {
  auto expected = first;
  expected.folder_id = second.folder_id;
  expected.uid = second.uid;
  expected.modseq = second.modseq;
  expected.thread_id = second.thread_id;
  expected.conversation_id = second.conversation_id;
  expected.subject = second.subject;
  expected.snippet = second.snippet;
  expected.flags = second.flags;
  expected.keywords = second.keywords;
  expected.body_state = second.body_state;
  expected.raw_cached = second.raw_cached;
  expected.has_attachments = second.has_attachments;
  return expected;
}

TEST_F(Messages, ResyncUpdatesTwelveColumnsAndKeepsTheRest) {
  // Folder and conversation of the second version must exist first, or the foreign keys would
  // refuse the re-sync.
  store->upsert_folder(make_folder("OTHER", "A", "Other"));
  test::seed_conversation(*store, "C2");
  auto first = full_message("M", "INBOX", 1, 1);
  first.conversation_id = ConversationId("C");
  store->upsert_message(first);
  EXPECT_EQ(store->get_message(first.id), first);
  // The full-text row is tied to the message by seq. If a re-sync replaced the row instead of
  // updating it, seq could change and the index entry would no longer belong to the message.
  auto seq = count("SELECT seq FROM messages WHERE id = 'M'");

  auto second = full_message("M", "OTHER", 2, 2);
  second.conversation_id = ConversationId("C2");
  store->upsert_message(second);

  // Updated on conflict: the second value. Kept: the first.
  EXPECT_EQ(store->get_message(first.id), resynced(first, second));
  EXPECT_EQ(count("SELECT seq FROM messages WHERE id = 'M'"), seq);

  // A draft saved again replaces everything but its id and seq.
  store->upsert_draft_placeholder(second);
  EXPECT_EQ(store->get_message(first.id), second);
  EXPECT_EQ(count("SELECT seq FROM messages WHERE id = 'M'"), seq);
}

// A re-sync is written through a narrower update when only the flags and
// the columns no index holds change; the row must still end as the full
// update leaves it, whichever of the twelve columns differ, to or from
// none, and the indexes must still match the rows.
TEST_F(Messages, ResyncLeavesTheRowAsTheFullUpdateWhateverChanged) {
  store->upsert_folder(make_folder("OTHER", "A", "Other"));
  test::seed_conversation(*store, "C2");
  using Change = std::function<void(Message&)>;
  const Change none = [](Message&) {};
  struct Case {
    const char* name;
    Change before;  // applied to the stored message
    Change after;   // applied to the incoming one
  };
  // Each case changes one thing, or a small group, between the stored and the incoming message.
  // The pairs "to none" and "from none" are there because an SQL comparison with NULL is neither
  // true nor false, so a change to or from NULL is easily missed.
  const Case cases[] = {
      {"nothing", none, none},
      {"flags", none, [](Message& m) { m.flags = {Flag::Deleted}; }},
      {"modseq, keywords, body, raw", none,
       [](Message& m) {
         m.modseq = 7;
         m.keywords = {};
         m.body_state = BodyState::None;
         m.raw_cached = !m.raw_cached;
       }},
      {"folder", none, [](Message& m) { m.folder_id = FolderId("OTHER"); }},
      {"uid", none, [](Message& m) { m.uid = 99; }},
      {"uid to none", none, [](Message& m) { m.uid = std::nullopt; }},
      {"uid from none", [](Message& m) { m.uid = std::nullopt; }, none},
      {"thread", none, [](Message& m) { m.thread_id = "other thread"; }},
      {"thread from none", [](Message& m) { m.thread_id = std::nullopt; }, none},
      {"conversation", none, [](Message& m) { m.conversation_id = ConversationId("C2"); }},
      {"conversation to none", none, [](Message& m) { m.conversation_id = std::nullopt; }},
      {"subject", none, [](Message& m) { m.subject = "Тема другая"; }},
      {"subject to none", none, [](Message& m) { m.subject = std::nullopt; }},
      {"snippet and flags", none,
       [](Message& m) {
         m.snippet = "another snippet";
         m.flags = {};
       }},
      {"attachments", none, [](Message& m) { m.has_attachments = !m.has_attachments; }},
      {"kept columns only", none,
       [](Message& m) {
         m.date = 1;
         m.from = {};
         m.size = 1;
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id and UID for each case: the rows stay side by side in INBOX, where a UID may occur
    // once.
    const std::string id = "R" + std::to_string(++n);
    auto first = full_message(id, "INBOX", static_cast<uint32_t>(100 + n), 1);
    first.conversation_id = ConversationId("C");
    c.before(first);
    store->upsert_message(first);
    auto second = full_message(id, "INBOX", static_cast<uint32_t>(100 + n), 2);
    // The second version starts out different almost everywhere. Copying these fields back leaves
    // modseq, keywords, body state, the raw flag and the kept columns as differences, so that the
    // change under test is the one that decides which update is used.
    second.folder_id = first.folder_id;
    second.uid = first.uid;
    second.thread_id = first.thread_id;
    second.conversation_id = first.conversation_id;
    second.subject = first.subject;
    second.snippet = first.snippet;
    second.has_attachments = first.has_attachments;
    second.flags = first.flags;
    c.after(second);
    store->upsert_message(second);

    EXPECT_EQ(store->get_message(first.id), resynced(first, second));
  }
  store->with_conn([](Conn& c) {
    // SQLite compares the table with its indexes here. An update that wrongly skipped an indexed
    // column would leave an entry that no longer matches its row, and the answer would not be
    // "ok".
    EXPECT_EQ(c.query_one("PRAGMA integrity_check", [](const Row& r) { return r.text_at(0); }),
              "ok");
  });
}

TEST_F(Messages, UidIsUniquePerFolderButLocalRowsHaveNone) {
  add("M1", "INBOX", 7);
  expect_error([&] { add("M2", "INBOX", 7); }, CoreError::Kind::Database,
               "UNIQUE constraint failed");
  add("M3", "ARCHIVE", 7);
  // A UNIQUE index treats NULLs as different from one another, so a folder can hold several
  // messages without a UID.
  add("L1", "INBOX", std::nullopt);
  add("L2", "INBOX", std::nullopt);
  // M1, M3, L1 and L2; the refused M2 left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 4);
  expect_error([&] { store->upsert_message(make_message("X", "A", "NO-FOLDER", 1)); },
               CoreError::Kind::Database, "FOREIGN KEY constraint failed");
}

TEST_F(Messages, GetByIdsKeepsTheGivenOrderWithoutMissingOrRepeats) {
  add("a", "INBOX", 1);
  add("b", "INBOX", 2);
  // Of b, a, x, b the unknown x is skipped and the second b dropped; a repeated id keeps its first
  // place.
  EXPECT_EQ(ids(store->get_messages_by_ids(
                {MessageId("b"), MessageId("a"), MessageId("x"), MessageId("b")})),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(store->get_messages_by_ids({}).empty());
  // Asking for a single message is stricter than asking for a list: a missing id is an error here.
  expect_error([&] { store->get_message(MessageId("x")); }, CoreError::Kind::NotFound,
               "not found: message x");
  expect_error([&] { store->set_message_flags(MessageId("x"), {Flag::Seen}); },
               CoreError::Kind::NotFound, "not found: message x");
  store->set_message_flags(MessageId("a"), {Flag::Seen, Flag::Deleted});
  EXPECT_EQ(store->get_message(MessageId("a")).flags, (std::vector{Flag::Seen, Flag::Deleted}));
}

TEST_F(Messages, ListColumnsReadLeniently) {
  add("M", "INBOX", 1);
  // Empty text and an empty list are both normal and stay silent. The others are reported, and one
  // unknown entry empties the whole list: "seen" is not rescued from beside "bogus".
  struct Case {
    std::string stored;
    size_t warnings;
  } cases[] = {{"", 0}, {"[]", 0}, {"not json", 1}, {R"(["seen","bogus"])", 1}, {"{}", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store->with_conn([&](Conn& conn) {
      conn.execute("UPDATE messages SET flags_json = ?1, from_json = ?1", c.stored);
    });
    // Capturing starts after the damaging update, so the warnings counted below come from the
    // read.
    test::LogCapture log;
    auto m = store->get_message(MessageId("M"));
    EXPECT_TRUE(m.flags.empty());
    EXPECT_TRUE(m.from.empty());
    auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 2 * c.warnings);  // flags and from
    for (const auto& w : warnings) {
      // Finding the text at position 0 makes this a check of the beginning; what follows the
      // prefix is left open.
      EXPECT_EQ(w.rfind("parse_vec: повреждённый JSON в store, деградирую в []: ", 0), 0u) << w;
    }
  }
}

// The list columns are written byte for byte as the JSON library writes
// them, escapes and replaced bytes of broken UTF-8 included, and read back.
TEST(JsonLists, WrittenAsTheJsonLibraryWritesThem) {
  // Covers characters that need escaping and several kinds of broken UTF-8: cut short, stray,
  // overlong, surrogate and out of range. The last text passes its length of 12, because a plain C
  // string would end at the zero byte.
  const std::vector<std::string> texts = {
      "",
      "plain ascii",
      "Анна Петрова",
      "quote \" and backslash \\",
      "tab\tnew line\ncarriage\rbell\x07 del\x7f",
      "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC",
      "broken \xC3 lead",
      "lone continuation \x80\xBF",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "beyond \xF4\x90\x80\x80",
      "cut at the end \xE2\x82",
      std::string("nul \0 inside", 12),
  };
  // Two addresses per text, one with the text as its name too and one without a name, so text i
  // ends up at positions 2i and 2i + 1.
  std::vector<Address> addresses;
  for (const auto& t : texts) {
    addresses.push_back(Address{t, t});
    addresses.push_back(Address{std::nullopt, t});
  }
  EXPECT_EQ(json_vec(addresses), json::dump(to_json(addresses)));
  EXPECT_EQ(json_vec(std::vector<Address>{}), json::dump(to_json(std::vector<Address>{})));
  EXPECT_EQ(json_vec(texts), json::dump(json::Ordered(texts)));
  EXPECT_EQ(json_vec(std::vector<std::string>{}), "[]");
  const std::vector<Flag> flags = {Flag::Seen, Flag::Flagged, Flag::Answered, Flag::Draft,
                                   Flag::Deleted};
  EXPECT_EQ(json_vec(flags), json::dump(to_json(flags)));
  // The same texts once more, one at a time, so that a failure names the text that caused it.
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string> one = {texts[i]};
    EXPECT_EQ(json_vec(one), json::dump(json::Ordered(one)));
  }
  // What is written reads back (valid UTF-8 texts unchanged).
  const std::vector<Address> valid = {addresses[0], addresses[2], addresses[5], addresses[7]};
  // Positions 0, 2, 5 and 7 are the first four texts, two with a name and two without. Broken
  // UTF-8 is left out, since its bytes are replaced on writing and would not compare equal.
  EXPECT_EQ(parse_addresses(json_vec(valid)), valid);
  EXPECT_EQ(parse_flags(json_vec(flags)), flags);
}

TEST_F(Messages, DamagedScalarColumnsFailTheRead) {
  add("M", "INBOX", 1);
  // List columns degrade to empty with a warning, but a damaged scalar must stop the read. The
  // cases cover a state in the wrong case, a number, a blob in a text column, broken UTF-8, and
  // UIDs just outside 32 unsigned bits: 4294967296 is 2 to the power of 32, one too many.
  struct Case {
    const char* damage;
    const char* error;
  } cases[] = {
      {"UPDATE messages SET body_state = 'FULL'", R"(invalid BodyState value "FULL")"},
      {"UPDATE messages SET body_state = 3", R"(invalid BodyState value "3")"},
      {"UPDATE messages SET subject = x'00'", "Invalid column type Blob"},
      {"UPDATE messages SET uid = 4294967296", "4294967296"},
      {"UPDATE messages SET uid = -1", "-1"},
      {"UPDATE messages SET subject = CAST(x'C328' AS TEXT)", "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    // Restores the three columns first, so that the error comes from this case and not from the
    // damage before it.
    sql("UPDATE messages SET body_state = 'none', uid = 1, subject = 's'");
    sql(c.damage);
    expect_error([&] { store->get_message(MessageId("M")); }, CoreError::Kind::Database, c.error);
    // The list read fails as well: one damaged row is not skipped in silence.
    expect_error([&] { store->list_messages_in_conversation(ConversationId("C")); },
                 CoreError::Kind::Database, c.error);
  }
}

// Text columns are read only when they are UTF-8: every boundary of the
// encoding, at the start of a text and after an ASCII run of more than a
// word, since long texts are checked a word at a time.
TEST_F(Messages, TextColumnsAreReadOnlyWhenTheyAreUtf8) {
  struct Case {
    const char* hex;
    bool valid;
  } cases[] = {
      {"", true},
      {"41", true},
      {"C280", true},                  // U+0080
      {"DFBF", true},                  // U+07FF
      {"E0A080", true},                // U+0800
      {"ED9FBF", true},                // U+D7FF
      {"EE8080", true},                // U+E000
      {"EFBFBF", true},                // U+FFFF
      {"F0908080", true},              // U+10000
      {"F48FBFBF", true},              // U+10FFFF
      {"D0BED182D187D191D182", true},  // "отчёт"
      {"80", false},                   // a lone continuation
      {"BF", false},
      {"C0AF", false},  // overlong "/"
      {"C1BF", false},
      {"E08080", false},  // overlong
      {"E09FBF", false},
      {"EDA080", false},  // surrogates
      {"EDBFBF", false},
      {"F08F8080", false},  // overlong
      {"F4908080", false},  // above U+10FFFF
      {"F5808080", false},
      {"F8808080", false},
      {"FF", false},
      {"C3", false},  // cut short
      {"E0A0", false},
      {"F09080", false},
      {"C328", false},  // a second byte that does not continue
      {"E0A028", false},
      {"F0902880", false},
  };
  for (const auto& c : cases) {
    // The prefix is 20 hex digits, the ten letters A to J. That is longer than an eight-byte word,
    // so the bytes under test come after the first whole word has been checked.
    for (const std::string prefix : {"", "4142434445464748494A"}) {
      const std::string hex = prefix + c.hex;
      SCOPED_TRACE(hex);
      auto read = [&] {
        return store->with_conn([&](Conn& conn) {
          // Casting a blob to text keeps its bytes as they are, and so SQLite hands over sequences
          // that are not valid UTF-8.
          return conn.query_one("SELECT CAST(x'" + hex + "' AS TEXT)",
                                [](const Row& r) { return r.text_at(0); });
        });
      };
      if (c.valid) {
        // Two hex digits make one byte, so the length shows that nothing was cut or replaced: with
        // the prefix, E0A080 gives 26 digits and 13 bytes.
        EXPECT_EQ(read().value_or("-").size(), hex.size() / 2);
      } else {
        expect_error(read, CoreError::Kind::Database, "invalid UTF-8");
      }
    }
  }
}

TEST_F(Messages, ConversationListsOrderOldestFirstAndHideJunkAndTrash) {
  // Stored out of order, so the sorted result can't come from the order of insertion.
  add("late", "INBOX", 1, 3000);
  add("tie1", "INBOX", 2, 2000);
  add("junk", "JUNK", 3, 1500);
  add("tie2", "ARCHIVE", 4, 2000);
  add("trash", "TRASH", 5, 2500);
  auto undated = make_message("undated", "A", "INBOX", 6);
  undated.date.reset();
  undated.conversation_id = ConversationId("C");
  store->upsert_message(undated);
  auto internal = make_message("internal", "A", "INBOX", 7);
  internal.date.reset();
  // Without a date the message is placed by its internaldate, 1200, which puts it before the junk
  // message of 1500. The undated message comes ahead of both.
  internal.internaldate = 1200;
  internal.conversation_id = ConversationId("C");
  store->upsert_message(internal);

  EXPECT_EQ(
      ids(store->list_messages_in_conversation(ConversationId("C"))),
      (std::vector<std::string>{"undated", "internal", "junk", "tie1", "tie2", "trash", "late"}));
  EXPECT_EQ(ids(store->list_visible_messages_in_conversation(ConversationId("C"))),
            (std::vector<std::string>{"undated", "internal", "tie1", "tie2", "late"}));
  // This list runs the other way, newest first, so the undated message is the last one when the
  // limit is large enough.
  auto newest = store->all_message_ids(3);
  EXPECT_EQ(newest.front(), MessageId("late"));
  EXPECT_EQ(newest.size(), 3u);
  EXPECT_EQ(store->all_message_ids(100).back(), MessageId("undated"));

  // Reassigning a conversation to itself must lose nothing. Seven messages were stored and one is
  // deleted, which leaves the six expected below.
  store->reassign_messages_conversation(ConversationId("C"), ConversationId("C"));
  store->delete_message(MessageId("late"));
  store->delete_message(MessageId("late"));  // missing is fine
  EXPECT_EQ(store->list_messages_in_conversation(ConversationId("C")).size(), 6u);
}

TEST_F(Messages, DraftsAreDraftFlaggedRowsOfDraftsFolders) {
  auto draft = [&](const std::string& id, const std::string& folder, int64_t date, bool flagged) {
    auto m = make_message(id, "A", folder, std::nullopt);
    m.date = date;
    m.conversation_id = ConversationId("C");
    if (flagged) m.flags = {Flag::Seen, Flag::Draft};
    store->upsert_draft_placeholder(m);
  };
  // Both conditions are needed. "unflagged" is newer than the real drafts in the folder and
  // "elsewhere" is the newest of the four, so dropping either condition would put a wrong message
  // first.
  draft("old", "DRAFTS", 100, true);
  draft("new", "DRAFTS", 300, true);
  draft("unflagged", "DRAFTS", 400, false);
  draft("elsewhere", "INBOX", 500, true);
  EXPECT_EQ(ids(store->list_drafts()), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(store->find_latest_draft_for_conversation(ConversationId("C"))->id, MessageId("new"));
  // A conversation without drafts is an ordinary answer, not an error.
  EXPECT_EQ(store->find_latest_draft_for_conversation(ConversationId("none")), std::nullopt);
}

TEST_F(Messages, PrefetchCandidatesSkipWhatNeedsNoDownload) {
  // The first three cases qualify. Each of the others misses on one point: it has its body, lacks
  // a UID, is too old or too big, or lies in another folder.
  struct Case {
    const char* id;
    const char* folder;
    std::optional<uint32_t> uid;
    int64_t date;
    std::optional<int64_t> size;
    BodyState state;
  } cases[] = {
      {"newest", "INBOX", 1, 5000, 10, BodyState::None},
      {"no-size", "INBOX", 2, 4000, std::nullopt, BodyState::Headers},
      {"at-limits", "INBOX", 3, 1000, 500, BodyState::None},
      {"has-body", "INBOX", 4, 4500, 10, BodyState::Full},
      {"no-uid", "INBOX", std::nullopt, 4500, 10, BodyState::None},
      {"too-old", "INBOX", 5, 999, 10, BodyState::None},
      {"too-big", "INBOX", 6, 4500, 501, BodyState::None},
      {"junk", "JUNK", 7, 4500, 10, BodyState::None},
      {"trash", "TRASH", 8, 4500, 10, BodyState::None},
  };
  for (const auto& c : cases) {
    auto m = make_message(c.id, "A", c.folder, c.uid);
    m.date = c.date;
    m.size = c.size;
    m.body_state = c.state;
    store->upsert_message(m);
  }
  // Both limits are inclusive: date 1000 and size 500 pass, 999 and 501 do not. An unknown size
  // does not rule a message out. The result is sorted by date, newest first.
  EXPECT_EQ(ids(store->body_prefetch_candidates(AccountId("A"), FolderId("INBOX"), 1000, 500, 25)),
            (std::vector<std::string>{"newest", "no-size", "at-limits"}));
  EXPECT_EQ(ids(store->body_prefetch_candidates(AccountId("A"), FolderId("INBOX"), 1000, 500, 1)),
            (std::vector<std::string>{"newest"}));
  // Asked for directly and with no age limit, Junk still yields nothing, so its exclusion does not
  // depend on the folder the caller names.
  EXPECT_TRUE(
      store->body_prefetch_candidates(AccountId("A"), FolderId("JUNK"), 0, 500, 25).empty());
}

TEST_F(Messages, BodiesAreStoredMeasuredAndReplaced) {
  expect_error(
      [&] {
        store->upsert_body({MessageId("ghost"), "{}", "x", std::nullopt, 1});
      },
      CoreError::Kind::Database, "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_bodies"), 0);
  // With no bodies stored the sum must be 0, although SQL's SUM over no rows is NULL.
  EXPECT_EQ(store->cached_bodies_bytes(), 0);

  add("M", "INBOX", 1);
  MessageBody body{MessageId("M"), "{}", "é", std::nullopt, 10};
  store->upsert_body(body);
  // Storing the body also moves the message to Full; the test does not set the state itself.
  EXPECT_EQ(store->get_message(MessageId("M")).body_state, BodyState::Full);
  EXPECT_EQ(store->get_body(MessageId("M")), body);
  EXPECT_EQ(store->cached_bodies_bytes(), 4);  // 2 bytes of é, 0 for NULL, 2 for {}

  // The second body has HTML in place of plain text. Equality afterwards shows that the old plain
  // text was dropped and not kept beside it.
  MessageBody again{MessageId("M"), R"({"parts":[]})", std::nullopt, "<p>hi</p>", 20};
  store->upsert_body(again);
  EXPECT_EQ(store->get_body(MessageId("M")), again);
  EXPECT_EQ(store->get_body(MessageId("other")), std::nullopt);
}

TEST_F(Messages, AttachmentsKeepTheirRowAndTakeANewPath) {
  add("M", "INBOX", 1);
  Attachment a{
      AttachmentId("T1"), MessageId("M"), "2", "first.pdf", "application/pdf", 123, false, "<cid>",
      std::nullopt};
  store->add_attachment(a);
  // Adding the same attachment id again takes over the new local path but keeps the stored
  // filename, "first.pdf".
  auto readded = a;
  readded.filename = "second.pdf";
  readded.local_path = "T1-first.pdf";
  store->add_attachment(readded);
  auto expected = a;
  expected.local_path = "T1-first.pdf";
  EXPECT_EQ(store->get_attachment(a.id), expected);
  EXPECT_EQ(store->get_attachment(AttachmentId("none")), std::nullopt);

  store->add_attachment({AttachmentId("T2"), MessageId("M"), "3", std::nullopt, "image/png", 5,
                         true, std::nullopt, std::nullopt});
  EXPECT_EQ(store->list_attachments(MessageId("M")).size(), 2u);
  expect_error([&] { store->set_attachment_local_path(AttachmentId("none"), "x"); },
               CoreError::Kind::NotFound, "not found: attachment none");
  store->set_attachment_local_path(AttachmentId("T1"), "/old/cache/T1-first.pdf");

  // Returns the local paths of the removed rows, since the rows that named those files are gone
  // afterwards. T2 had no path and adds nothing to the list.
  EXPECT_EQ(store->clear_attachments(MessageId("M")),
            (std::vector<std::string>{"/old/cache/T1-first.pdf"}));
  EXPECT_TRUE(store->list_attachments(MessageId("M")).empty());
}

TEST_F(Messages, ClearingTheCacheKeepsTheOnlyCopiesOfLocalMessages) {
  // The messages differ in whether the server can give the content back: two synced ones with a
  // UID, one of them without a body, and a draft without a UID.
  add("synced", "INBOX", 1);
  add("synced-no-body", "INBOX", 2);
  auto local = make_message("local-draft", "A", "DRAFTS", std::nullopt);
  store->upsert_draft_placeholder(local);
  // A draft with a server copy: its stored text may be newer than the copy
  // (saved here, not uploaded yet), and the composer never fetches it again.
  auto saved = make_message("saved-draft", "A", "DRAFTS", 3);
  saved.flags = {Flag::Draft, Flag::Seen};
  saved.body_state = BodyState::Full;
  store->upsert_draft_placeholder(saved);
  store->upsert_body({MessageId("saved-draft"), "{}", "newer text", std::nullopt, 1});
  for (const char* id : {"synced", "local-draft"}) {
    store->upsert_body({MessageId(id), "{}", std::string("text of ") + id, std::nullopt, 1});
    store->add_attachment({AttachmentId(std::string("T-") + id), MessageId(id), "2", "f.txt",
                           "text/plain", 3, false, std::nullopt,
                           std::string("T-") + id + "-f.txt"});
  }
  // Lists just the files the clearing may drop. The local draft has a cached file as well, but it
  // is left out.
  EXPECT_EQ(store->local_attachment_paths(), (std::vector<std::string>{"T-synced-f.txt"}));

  store->clear_bodies_and_attachment_cache();

  // Messages with a UID can be fetched again: all of theirs is cleared.
  for (const char* id : {"synced", "synced-no-body"}) {
    EXPECT_EQ(store->get_message(MessageId(id)).body_state, BodyState::None) << id;
    EXPECT_EQ(store->get_body(MessageId(id)), std::nullopt) << id;
  }
  // The attachment row survives the clearing and loses just its path, so the message still shows
  // what it carries.
  auto att = store->get_attachment(AttachmentId("T-synced"));
  ASSERT_TRUE(att);
  EXPECT_EQ(att->local_path, std::nullopt);
  // The local draft keeps its body, its state and its cached file.
  EXPECT_EQ(store->get_message(MessageId("local-draft")).body_state, BodyState::Full);
  EXPECT_EQ(store->get_body(MessageId("local-draft"))->text_plain, "text of local-draft");
  EXPECT_EQ(store->get_attachment(AttachmentId("T-local-draft"))->local_path,
            "T-local-draft-f.txt");
  EXPECT_TRUE(store->local_attachment_paths().empty());
  EXPECT_EQ(store->get_message(MessageId("saved-draft")).body_state, BodyState::Full);
  // The ASSERT ends the test if the body is missing, before the next line would read through an
  // empty optional.
  const auto draft_body = store->get_body(MessageId("saved-draft"));
  ASSERT_TRUE(draft_body);
  EXPECT_EQ(draft_body->text_plain, "newer text");
}

TEST_F(Messages, DeletingAMessageTakesItsBodyAttachmentsAndFullTextRow) {
  add("M", "INBOX", 1);
  add("N", "INBOX", 2);
  store->upsert_body({MessageId("M"), "{}", "x", std::nullopt, 1});
  store->add_attachment({AttachmentId("T"), MessageId("M"), "2", std::nullopt, "text/plain", 1,
                         false, std::nullopt, std::nullopt});
  // Storing the body gave M its row already.
  sql("INSERT INTO messages_fts (rowid, subject, snippet, body, participants) "
      "SELECT seq, subject, '', '', '' FROM messages "
      "WHERE seq NOT IN (SELECT rowid FROM messages_fts)");
  // One row for M and one for N, so the delete can be seen to remove just its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 2);
  store->delete_message(MessageId("M"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_bodies"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 1);
  // Looks the survivor up by the seq of N, because a count of one alone would not tell whose row
  // was removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE rowid = "
                  "(SELECT seq FROM messages WHERE id = 'N')"),
            1);
}

}  // namespace
}  // namespace ostrakon::store
