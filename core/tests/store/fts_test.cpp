/*
 * Exercises the full-text index of the store: which text a message contributes, when its index row
 * is written or removed, and what a search then finds. Tests write through the store or its
 * connection-level functions, then look from two sides: messages_fts joined to messages on seq =
 * rowid, and a search that returns message ids. The index has external content, so its columns
 * show what the view yields now; searches and FTS5's integrity check are what reveal stale words.
 * Two tests hook into SQLite through the raw handle and remove the hook before they go on.
 */
#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/tests/store/support/fixtures.h"
#include "grouping/ingest.h"
#include "identity/self_set.h"
#include "store/actions_ops.h"
#include "store/messages.h"
#include "store/store.h"
#include "store/sync_ops.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_message;

class Fts : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    // Messages refer to their folder by foreign key, so account A1 and folder F1 must exist before
    // a test stores a message in them.
    test::seed_account(*store, "A1", "F1");
  }

  struct FtsRow {
    int64_t count;
    std::string subject, snippet, body, participants;
  };
  // The count is read apart from the texts, because a missing row and a row of empty texts would
  // otherwise look the same: both leave the four strings empty.
  FtsRow fts_row(const std::string& id) {
    return store->with_conn([&](Conn& c) {
      FtsRow r{test::sql_int(c,
                             "SELECT COUNT(*) FROM messages_fts f JOIN messages m ON "
                             "m.seq = f.rowid WHERE m.id = '" +
                                 id + "'"),
               "", "", "", ""};
      c.query_one(
          "SELECT f.subject, f.snippet, f.body, f.participants FROM messages_fts f "
          "JOIN messages m ON m.seq = f.rowid WHERE m.id = ?1",
          [&](const Row& row) {
            r.subject = row.text_at(0);
            r.snippet = row.text_at(1);
            r.body = row.text_at(2);
            r.participants = row.text_at(3);
            // query_one passes on what the callback returns; the texts leave through the captured
            // r, so this value is a dummy.
            return 0;
          },
          id);
      return r;
    });
  }
  // Takes a raw FTS5 expression, so callers put the quotes around a word themselves, and a star
  // after the closing quote makes it a prefix search. The ids keep the order fts_search gives
  // them, which the ranking test relies on.
  std::vector<std::string> find(const std::string& expr, int64_t limit = 10) {
    std::vector<std::string> out;
    for (auto& id : store->fts_search(expr, limit)) out.push_back(id.text());
    return out;
  }

  // Declared before the store, so on teardown the fixture lets go of the store first and of the
  // directory holding its database file second.
  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(Fts, IndexWritesOneRowFromTheStoredMessage) {
  auto m = make_message("M1", "A1", "F1", 1);
  m.subject = "Quarterly café report";
  // A missing snippet must reach the index as an empty text; the row check below expects "" for
  // it.
  m.snippet = std::nullopt;
  m.from = {Address{"Anna", "anna@example.org"}};
  m.to = {Address{std::nullopt, "bob@example.org"}};
  m.cc = {Address{"Carl", "carl@example.org"}};
  m.reply_to = {Address{"Replies", "replies@example.org"}};
  store->upsert_message(m);

  // Two bodies for the same message: the second replaces the first, so "wording" must be found and
  // "first" must not.
  store->upsert_body({m.id, "{}", "the first body", std::nullopt, 1});
  store->upsert_body({m.id, "{}", "second body wording", std::nullopt, 2});
  store->index_message(m.id);
  auto row = fts_row("M1");
  EXPECT_EQ(row.count, 1);
  EXPECT_EQ(row.subject, "Quarterly café report");
  EXPECT_EQ(row.snippet, "");
  EXPECT_EQ(row.body, "second body wording");
  // Participants are From, To and Cc in that order, the name before the address, joined by single
  // spaces. Bob has no name and adds just his address. Reply-To is left out, which is why the
  // search for "replies" finds nothing.
  EXPECT_EQ(row.participants, "Anna anna@example.org bob@example.org Carl carl@example.org");

  EXPECT_EQ(find("\"wording\"*"), std::vector<std::string>{"M1"});
  // Matching ignores case and accents: both "cafe" and "CAFÉ" reach the stored "café".
  EXPECT_EQ(find("\"cafe\""), std::vector<std::string>{"M1"});
  EXPECT_EQ(find("\"CAFÉ\""), std::vector<std::string>{"M1"});
  EXPECT_TRUE(find("\"replies\"").empty());
  EXPECT_TRUE(find("\"first\"").empty());
  EXPECT_EQ(find("\"quarter\"*"), std::vector<std::string>{"M1"});
}

// A stored body's words are in the index from the moment it is stored, and
// indexing the row again without a body keeps them.
TEST_F(Fts, StoredBodyIsIndexedAndKeptWhenTheRowIsIndexedAgain) {
  // Each case pairs a body with a word that occurs in that body alone, so a hit proves that the
  // body was indexed. H has no plain text, E has an empty one, and in both the words must come
  // from the HTML with its tags removed.
  struct Case {
    const char* id;
    std::optional<std::string> plain, html;
    const char* word;
  } cases[] = {
      {"P", "plain words of espresso", "<p>other</p>", "espresso"},
      {"H", std::nullopt, "<p>html <b>latte</b> &amp; more</p>", "latte"},
      {"E", "", "<div>cortado</div>", "cortado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto m = make_message(c.id, "A1", "F1", std::nullopt);
    m.subject = "Coffee";
    store->upsert_message(m);
    // Indexing before there is a body gives a row with the subject alone, so the search that
    // follows must come back empty. That makes the later hit the work of upsert_body, with no
    // index_message call in between.
    store->index_message(m.id);
    EXPECT_TRUE(find(std::string("\"") + c.word + "\"").empty());
    store->upsert_body({m.id, "{}", c.plain, c.html, 1});
    EXPECT_EQ(find(std::string("\"") + c.word + "\""), std::vector<std::string>{c.id});
    store->index_message(m.id);
    EXPECT_EQ(find(std::string("\"") + c.word + "\""), std::vector<std::string>{c.id});
    // Storing, adding the body and indexing again must all end in the same row, not in a second
    // one.
    EXPECT_EQ(fts_row(c.id).count, 1);
  }
}

// A damaged list never stops a message from being indexed; it only adds no
// participants. (The damage is written around the store, so the index is
// built again from what the rows hold.)
TEST_F(Fts, DamagedAddressListContributesNothing) {
  auto m = make_message("M1", "A1", "F1", 1);
  m.from = {Address{"Anna", "anna@example.org"}};
  m.to = {Address{std::nullopt, "bob@example.org"}};
  store->upsert_message(m);
  // The damage adds up: in the second round cc_json is still broken from the first, and the
  // emptied from_json takes Anna away as well. Bob stays in both rounds, because one unreadable
  // list must not affect the others.
  for (auto [damage, participants] :
       {std::pair{"UPDATE messages SET cc_json = '[{\"name\":' WHERE id = 'M1'",
                  "Anna anna@example.org bob@example.org"},
        std::pair{"UPDATE messages SET from_json = '' WHERE id = 'M1'", "bob@example.org"}}) {
    store->with_conn([&](Conn& c) {
      c.execute(damage);
      c.exec_batch("INSERT INTO messages_fts (messages_fts) VALUES ('rebuild')");
    });
    EXPECT_EQ(fts_row("M1").participants, participants);
    EXPECT_EQ(find("\"bob\""), std::vector<std::string>{"M1"});
  }
}

TEST_F(Fts, UnknownMessageAndBadExpression) {
  try {
    store->index_message(MessageId("nope"));
    // ADD_FAILURE records the missing exception without leaving the test, so the checks after it
    // still run.
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "not found: message nope");
  }
  // The refused call must not leave a row behind for a message that does not exist.
  EXPECT_EQ(store->with_conn(
                [](Conn& c) { return test::sql_int(c, "SELECT COUNT(*) FROM messages_fts"); }),
            0);
  // Four ways to break an expression: an unclosed quote, an operator without operands, a filter on
  // a column the table does not have, and an unclosed bracket. The text goes to FTS5 as given, so
  // its complaint surfaces as a Database error and not as an empty result.
  for (const char* bad : {"\"open", "AND", "a:b", "(x"}) {
    try {
      store->fts_search(bad, 10);
      ADD_FAILURE() << bad;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Database) << bad;
    }
  }
}

TEST_F(Fts, RankOrderLimitAndDeletedMessages) {
  // Three of the four subjects hold "budget". M2 repeats it three times and must rank first; the
  // order of M1 and M4, with one occurrence each, is left unchecked.
  for (auto [id, subject] : {std::pair{"M1", "budget"},
                             {"M2", "budget budget budget plan"},
                             {"M3", "unrelated"},
                             {"M4", "budget review"}}) {
    auto m = make_message(id, "A1", "F1", std::nullopt);
    m.subject = subject;
    store->upsert_message(m);
    store->index_message(m.id);
  }
  auto all = find("\"budget\"");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.front(), "M2");
  // Three messages match, so a result of two shows that the limit cuts the list.
  EXPECT_EQ(find("\"budget\"", 2).size(), 2u);
  store->delete_message(MessageId("M2"));
  EXPECT_EQ(find("\"budget\"").size(), 2u);
  // Many at once, an unknown id among them: only their rows go, and the
  // index still matches what it holds.
  store->with_conn([](Conn& c) {
    delete_messages(c, {MessageId("M4"), MessageId("nope")});
    c.exec_batch("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 1)");
    // Four rows were indexed, M2 went before and M4 goes here, which leaves M1 and M3. The unknown
    // id must neither fail the call nor cost another row.
    EXPECT_EQ(test::sql_int(c, "SELECT COUNT(*) FROM messages_fts"), 2);
  });
  EXPECT_EQ(find("\"budget\""), std::vector<std::string>{"M1"});
  EXPECT_EQ(find("\"unrelated\""), std::vector<std::string>{"M3"});
  // Removing the account removes its messages' full-text rows too.
  store->remove_account(AccountId("A1"));
  EXPECT_EQ(store->with_conn(
                [](Conn& c) { return test::sql_int(c, "SELECT COUNT(*) FROM messages_fts"); }),
            0);
}

// A refused insert leaves the previous full-text row in place, so the
// message stays searchable.
TEST_F(Fts, FailedReindexKeepsTheOldRow) {
  auto m = make_message("M1", "A1", "F1", 1);
  m.subject = "invoice";
  store->upsert_message(m);
  store->index_message(m.id);
  store->with_conn([](Conn& c) {
    // SQLite asks the authorizer while it compiles a statement. Dropping the cached statements
    // makes the index insert compile again, now under the hook.
    c.clear_cache();
    // Refuses inserts into messages_fts and lets everything else pass, so index_message can do its
    // other work and fails just where the new row would be written. The table name can be null for
    // other actions, hence the test before strcmp.
    sqlite3_set_authorizer(
        c.handle(),
        [](void*, int action, const char* table, const char*, const char*, const char*) {
          return action == SQLITE_INSERT && table && std::strcmp(table, "messages_fts") == 0
                     ? SQLITE_DENY
                     : SQLITE_OK;
        },
        nullptr);
  });
  EXPECT_THROW(store->index_message(m.id), CoreError);
  store->with_conn([](Conn& c) {
    // The hook has to go before the search, and the cache is emptied again so that later
    // statements are compiled without it.
    sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
    c.clear_cache();
  });
  EXPECT_EQ(find("\"invoice\""), std::vector<std::string>{"M1"});
}

// FTS5 compares the index with the text the view gives for every message.
// Only with rank 1 does SQLite 3.40 include the external content in the
// check; the plain form checks the index's own structure.
void expect_index_exact(Store& store, const std::string& after) {
  // FTS5 runs its check as a special insert that adds no row. A mismatch makes that insert fail,
  // and the failure arrives here as an exception, reported with the name of the step that came
  // before.
  store.with_conn([&](Conn& c) {
    EXPECT_NO_THROW(
        c.exec_batch("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 1)"))
        << after;
  });
}

// Each way a message's indexed text changes or goes, in the order a
// message's life takes them: the index stays exact, and a search finds what
// the message holds at that point. A body that the cache clearing removed is
// still found by its words, also after the server changes the message.
TEST_F(Fts, EveryWriteOfAMessageOrItsBodyKeepsTheIndexExact) {
  // The two messages differ in what matters to the cache clearing: S has UID 1, so its body can be
  // fetched again and is cleared, while D has no UID and keeps its text. The expunge step finds S
  // by the same UID.
  auto synced = make_message("S", "A1", "F1", 1);
  synced.subject = "harbour report";
  synced.from = {Address{"Anna", "anna@example.org"}};
  auto draft = make_message("D", "A1", "F1", std::nullopt);
  draft.subject = "picnic";
  draft.flags = {Flag::Draft, Flag::Seen};
  draft.to = {Address{std::nullopt, "bob@example.org"}};
  // Copies the synced message and changes just the subject and flags, so UID, folder and sender
  // stay the same and the store sees the same message again.
  auto resynced = [&](std::string subject, std::vector<Flag> flags = {}) {
    auto m = synced;
    m.subject = std::move(subject);
    m.flags = std::move(flags);
    return m;
  };
  auto body = [](const char* id, std::optional<std::string> plain,
                 std::optional<std::string> html = std::nullopt) {
    return MessageBody{MessageId(id), "{}", std::move(plain), std::move(html), 1};
  };
  // Placeholder and body go in one transaction, through the functions that take the connection, so
  // both changes are committed together.
  auto save_draft = [&](const Message& m, const std::string& text) {
    store->transaction([&](Conn& c) {
      upsert_draft_placeholder(c, m);
      upsert_body(c, body(m.id.text().c_str(), text));
    });
  };
  // Writes the same words in two ways and throws after them. With inner set, the nested
  // transaction fails and its error is caught inside the outer one, which still commits; otherwise
  // the error leaves the outer transaction and undoes it. Either way no "vanishing" word may
  // remain in the index.
  auto failing = [&](bool inner) {
    auto write = [&](Conn& c) {
      upsert_message(c, resynced("vanishing words"));
      upsert_body(c, body("S", "vanishing body"));
      throw CoreError::invalid_argument("undone");
    };
    try {
      store->transaction([&](Conn& c) {
        if (!inner) return write(c);
        try {
          transaction(c, write);
        } catch (const CoreError&) {
          // The outer transaction goes on and commits.
        }
      });
    } catch (const CoreError&) {
      // The whole transaction is undone.
    }
  };
  using Finds = std::vector<std::pair<const char*, std::vector<std::string>>>;
  // One step of the sequence: a write, and for some words the ids a search must give afterwards.
  // An empty list means that the word must be gone. Steps build on the state left by the ones
  // before, so they can't be reordered or run alone.
  struct Step {
    const char* what;
    std::function<void()> run;
    Finds finds;
  } steps[] = {
      {"a synced message arrives",
       [&] { store->upsert_message(synced); },
       {{"harbour", {"S"}}, {"anna", {"S"}}}},
      {"its body is downloaded",
       [&] { store->upsert_body(body("S", "lighthouse keeper")); },
       {{"lighthouse", {"S"}}, {"harbour", {"S"}}}},
      {"it is downloaded again, as HTML only",
       [&] { store->upsert_body(body("S", std::nullopt, "<p>foghorn <b>signal</b></p>")); },
       {{"lighthouse", {}}, {"foghorn", {"S"}}}},
      {"the server renames it",
       [&] { store->upsert_message(resynced("harbour minutes")); },
       {{"report", {}}, {"minutes", {"S"}}, {"foghorn", {"S"}}}},
      {"a write in a savepoint is undone",
       [&] { failing(true); },
       {{"vanishing", {}}, {"minutes", {"S"}}, {"foghorn", {"S"}}}},
      {"a whole transaction is undone",
       [&] { failing(false); },
       {{"vanishing", {}}, {"minutes", {"S"}}, {"foghorn", {"S"}}}},
      {"the body cache is cleared",
       [&] { store->clear_bodies_and_attachment_cache(); },
       {{"foghorn", {"S"}}, {"minutes", {"S"}}}},
      {"the server changes its flags",
       [&] { store->upsert_message(resynced("harbour minutes", {Flag::Seen})); },
       {{"foghorn", {"S"}}}},
      {"the server renames it after the clearing",
       [&] { store->upsert_message(resynced("harbour agenda")); },
       {{"foghorn", {"S"}}, {"agenda", {"S"}}, {"minutes", {}}}},
      {"the cleared body is downloaded again",
       [&] { store->upsert_body(body("S", "tide tables")); },
       {{"foghorn", {}}, {"tide", {"S"}}}},
      {"a local draft is saved",
       [&] { save_draft(draft, "sandwiches"); },
       {{"sandwiches", {"D"}}, {"picnic", {"D"}}, {"bob", {"D"}}}},
      {"it is saved again with other words and recipients",
       [&] {
         // Works on a copy, so the draft itself stays as it was. Bob is replaced by Carl here, and
         // a search for "bob" must stop finding D although the message kept its row.
         auto m = draft;
         m.subject = "picnic plans";
         m.to = {Address{"Carl", "carl@example.org"}};
         save_draft(m, "lemonade");
       },
       {{"sandwiches", {}}, {"lemonade", {"D"}}, {"bob", {}}, {"carl", {"D"}}}},
      {"the cache clearing keeps the draft's text",
       [&] { store->clear_bodies_and_attachment_cache(); },
       {{"lemonade", {"D"}}}},
      {"the server's copy replaces the local body",
       [&] { store->upsert_body(body("D", "lemonade from the server")); },
       {{"server", {"D"}}, {"lemonade", {"D"}}}},
      {"it is indexed again", [&] { store->index_message(MessageId("D")); }, {{"server", {"D"}}}},
      {"the draft is deleted with others",
       [&] {
         store->with_conn([](Conn& c) { delete_messages(c, {MessageId("D"), MessageId("x")}); });
       },
       {{"lemonade", {}}, {"picnic", {}}, {"tide", {"S"}}}},
      {"the message is expunged on the server",
       [&] { store->delete_message_by_uid(AccountId("A1"), FolderId("F1"), 1); },
       {{"tide", {}}, {"harbour", {}}}},
      {"a message with a cleared body is deleted",
       [&] {
         // S was expunged in the step before, so it is stored anew under the same UID. Its body is
         // then cleared, and the delete has to remove words whose text is no longer in the body
         // table.
         store->upsert_message(synced);
         store->upsert_body(body("S", "kelp forest"));
         store->clear_bodies_and_attachment_cache();
         store->delete_message(MessageId("S"));
       },
       {{"kelp", {}}}},
      {"its account is removed",
       [&] {
         store->upsert_message(synced);
         store->upsert_body(body("S", "seagull"));
         // Comes last because it removes the account that the messages of the other steps belong
         // to.
         store->remove_account(AccountId("A1"));
       },
       {{"seagull", {}}, {"harbour", {}}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    // The check runs before the searches: it also notices stale words that no step asks for.
    expect_index_exact(*store, step.what);
    for (const auto& [word, ids] : step.finds) {
      EXPECT_EQ(find(std::string("\"") + word + "\""), ids) << word;
    }
  }
  // Nothing is left of the words the clearings kept.
  EXPECT_EQ(store->with_conn([](Conn& c) {
    return test::sql_int(c, "SELECT COUNT(*) FROM cleared_body_words");
  }),
            0);
}

// A message stored with its body in one transaction (a sent copy, a saved
// draft, a synced message and its downloaded body) has its full-text row
// written once, at the commit, however many of the writes changed it.
TEST_F(Fts, AMessageStoredWithItsBodyIsIndexedOncePerTransaction) {
  const identity::SelfSet self({"me@example.org"});
  auto sent = make_message("Sent", "A1", "F1", std::nullopt);
  sent.subject = "minutes";
  sent.from = {Address{std::nullopt, "me@example.org"}};
  sent.to = {Address{std::nullopt, "ann@example.org"}};
  auto draft = make_message("Draft", "A1", "F1", std::nullopt);
  draft.subject = "plans";
  draft.flags = {Flag::Draft};
  auto synced = make_message("Synced", "A1", "F1", 5);
  synced.subject = "news";
  // Each write runs inside an open transaction and changes the same message more than once, so an
  // index that followed each change at once would be counted two or three times.
  struct Case {
    const char* what;
    std::function<void(Conn&)> write;
  } cases[] = {
      {"a sent copy filed and its body stored",
       [&](Conn&) {
         // These calls go through the store and not through the connection passed in. They must
         // still belong to the open transaction, or the body and the final index_message would add
         // inserts of their own.
         grouping::ingest_message(*store, sent, self, 1);
         store->upsert_body({sent.id, "{}", std::string("agenda"), std::nullopt, 1});
         store->index_message(sent.id);
       }},
      {"a draft saved again with its body",
       [&](Conn& c) {
         upsert_draft_placeholder(c, draft);
         upsert_body(c, {draft.id, "{}", std::string("first"), std::nullopt, 1});
         // The saved subject and body are both replaced within the transaction. The one insert
         // must carry the last state, which the search for "second" confirms at the end.
         draft.subject = "plans again";
         upsert_draft_placeholder(c, draft);
         upsert_body(c, {draft.id, "{}", std::string("second"), std::nullopt, 2});
       }},
      {"a synced message renamed and its body stored",
       [&](Conn& c) {
         upsert_message(c, synced);
         synced.subject = "news again";
         upsert_message(c, synced);
         upsert_body(c, {synced.id, "{}", std::string("story"), std::nullopt, 1});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int writes = 0;
    store->with_conn([&](Conn& conn) {
      // The hook is called as a statement starts to run and is handed its SQL text; the counter
      // travels as the context pointer.
      sqlite3_trace_v2(
          conn.handle(), SQLITE_TRACE_STMT,
          [](unsigned, void* counter, void*, void* sql) {
            // The compared prefix is exactly 30 characters long. The integrity check's insert has
            // a space before its bracket, so it would not match.
            if (std::strncmp(static_cast<const char*>(sql), "INSERT INTO messages_fts(rowid", 30) ==
                0) {
              ++*static_cast<int*>(counter);
            }
            return 0;
          },
          &writes);
    });
    store->transaction([&](Conn& conn) { c.write(conn); });
    // The hook holds a pointer to the local counter and must be off before that goes out of scope.
    // It stays on until the transaction has returned, since the index row is written at the
    // commit.
    store->with_conn([](Conn& conn) { sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr); });
    EXPECT_EQ(writes, 1);
    expect_index_exact(*store, c.what);
  }
  EXPECT_EQ(find("\"agenda\""), std::vector<std::string>{"Sent"});
  EXPECT_EQ(find("\"second\""), std::vector<std::string>{"Draft"});
  EXPECT_EQ(find("\"story\""), std::vector<std::string>{"Synced"});
}

// The index holds the words and where they are, not a second copy of the
// text: a large body costs the index a fraction of its size.
TEST_F(Fts, TheIndexKeepsNoCopyOfTheBodies) {
  std::string text;
  // Few distinct words, so the index's own part is small next to the text.
  constexpr int kRepeats = 20'000;
  // The phrase with its trailing space is 26 bytes, so 20,000 repeats give a body of 520,000
  // bytes, and the index has to stay below 260,000.
  for (int i = 0; i < kRepeats; ++i) text += "harbour lighthouse keeper ";
  auto m = make_message("M1", "A1", "F1", 1);
  store->upsert_message(m);
  store->upsert_body({m.id, "{}", text, std::nullopt, 1});
  // dbstat reports the pages of each table. The name pattern takes in the tables FTS5 keeps behind
  // messages_fts, and cleared_body_words is added so that a copy of the text kept there would
  // count too.
  const auto index_bytes = store->with_conn([](Conn& c) {
    return test::sql_int(c,
                         "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'messages_fts%' OR "
                         "name = 'cleared_body_words'");
  });
  EXPECT_LT(index_bytes, static_cast<int64_t>(text.size()) / 2);
  EXPECT_EQ(find("\"lighthouse\""), std::vector<std::string>{"M1"});
}

}  // namespace
}  // namespace ostrakon::store
