#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/tests/store/support/fixtures.h"
#include "store/actions_ops.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_message;

class Fts : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A1", "F1");
  }

  struct FtsRow {
    int64_t count;
    std::string subject, snippet, body, participants;
  };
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
            return 0;
          },
          id);
      return r;
    });
  }
  std::vector<std::string> find(const std::string& expr, int64_t limit = 10) {
    std::vector<std::string> out;
    for (auto& id : store->fts_search(expr, limit)) out.push_back(id.text());
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(Fts, IndexWritesOneRowFromTheStoredMessage) {
  auto m = make_message("M1", "A1", "F1", 1);
  m.subject = "Quarterly café report";
  m.snippet = std::nullopt;
  m.from = {Address{"Anna", "anna@example.org"}};
  m.to = {Address{std::nullopt, "bob@example.org"}};
  m.cc = {Address{"Carl", "carl@example.org"}};
  m.reply_to = {Address{"Replies", "replies@example.org"}};
  store->upsert_message(m);

  store->index_message(m.id, "the first body");
  store->index_message(m.id, std::string("second body wording"));
  auto row = fts_row("M1");
  EXPECT_EQ(row.count, 1);
  EXPECT_EQ(row.subject, "Quarterly café report");
  EXPECT_EQ(row.snippet, "");
  EXPECT_EQ(row.body, "second body wording");
  EXPECT_EQ(row.participants, "Anna anna@example.org bob@example.org Carl carl@example.org");

  EXPECT_EQ(find("\"wording\"*"), std::vector<std::string>{"M1"});
  EXPECT_EQ(find("\"cafe\""), std::vector<std::string>{"M1"});
  EXPECT_EQ(find("\"CAFÉ\""), std::vector<std::string>{"M1"});
  EXPECT_TRUE(find("\"replies\"").empty());
  // Indexing again without a body empties the body column.
  store->index_message(m.id, std::nullopt);
  EXPECT_TRUE(find("\"wording\"*").empty());
  EXPECT_EQ(find("\"quarter\"*"), std::vector<std::string>{"M1"});
}

// A stored body's words are in the index from the moment it is stored, and
// indexing the row again without a body keeps them.
TEST_F(Fts, StoredBodyIsIndexedAndKeptWhenTheRowIsIndexedAgain) {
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
    store->index_message(m.id, std::nullopt);
    EXPECT_TRUE(find(std::string("\"") + c.word + "\"").empty());
    store->upsert_body({m.id, "{}", c.plain, c.html, 1});
    EXPECT_EQ(find(std::string("\"") + c.word + "\""), std::vector<std::string>{c.id});
    store->index_message(m.id, std::nullopt);
    EXPECT_EQ(find(std::string("\"") + c.word + "\""), std::vector<std::string>{c.id});
    EXPECT_EQ(fts_row(c.id).count, 1);
  }
}

// An index written by the rules before (ё as typed) is rewritten once by the
// background pass; a current index is left alone.
TEST_F(Fts, AnIndexOfEarlierRulesIsRewrittenOnce) {
  for (auto [id, subject] : {std::pair{"Y", "Счёт"}, {"E", "Счет"}, {"L", "latin"}}) {
    auto m = make_message(id, "A1", "F1", std::nullopt);
    m.subject = subject;
    store->upsert_message(m);
    store->index_message(m.id, std::nullopt);
  }
  EXPECT_EQ(fts_row("Y").subject, "Счет");
  store->with_conn([](Conn& c) {
    c.execute(
        "UPDATE messages_fts SET subject = 'Счёт' WHERE rowid = (SELECT seq FROM messages "
        "WHERE id = 'Y')");
    c.execute(
        "INSERT INTO settings (key, value_json) VALUES ('fts_index_version', '1') "
        "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json");
  });
  EXPECT_EQ(find("\"счет\""), std::vector<std::string>{"E"});
  const auto outcome = store->reindex_full_text({}, 2);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.visited, 3u);
  EXPECT_EQ(outcome.batches, 2u);
  auto both = find("\"счет\"");
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"E", "Y"}));
  EXPECT_EQ(store->reindex_full_text({}, 2).batches, 0u);
}

TEST_F(Fts, DamagedAddressListContributesNothing) {
  auto m = make_message("M1", "A1", "F1", 1);
  m.from = {Address{"Anna", "anna@example.org"}};
  m.to = {Address{std::nullopt, "bob@example.org"}};
  store->upsert_message(m);
  store->with_conn(
      [](Conn& c) { c.execute("UPDATE messages SET cc_json = '[{\"name\":' WHERE id = 'M1'"); });
  store->index_message(m.id, std::nullopt);
  EXPECT_EQ(fts_row("M1").participants, "Anna anna@example.org bob@example.org");
  store->with_conn(
      [](Conn& c) { c.execute("UPDATE messages SET from_json = '' WHERE id = 'M1'"); });
  store->index_message(m.id, std::nullopt);
  EXPECT_EQ(fts_row("M1").participants, "bob@example.org");
}

TEST_F(Fts, UnknownMessageAndBadExpression) {
  try {
    store->index_message(MessageId("nope"), std::string("x"));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "not found: message nope");
  }
  EXPECT_EQ(store->with_conn(
                [](Conn& c) { return test::sql_int(c, "SELECT COUNT(*) FROM messages_fts"); }),
            0);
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
  for (auto [id, subject] : {std::pair{"M1", "budget"},
                             {"M2", "budget budget budget plan"},
                             {"M3", "unrelated"},
                             {"M4", "budget review"}}) {
    auto m = make_message(id, "A1", "F1", std::nullopt);
    m.subject = subject;
    store->upsert_message(m);
    store->index_message(m.id, std::nullopt);
  }
  auto all = find("\"budget\"");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.front(), "M2");
  EXPECT_EQ(find("\"budget\"", 2).size(), 2u);
  store->delete_message(MessageId("M2"));
  EXPECT_EQ(find("\"budget\"").size(), 2u);
  // Many at once, an unknown id among them: only their rows go, and the
  // index still matches what it holds.
  store->with_conn([](Conn& c) {
    delete_messages(c, {MessageId("M4"), MessageId("nope")});
    c.exec_batch("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')");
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
  store->index_message(m.id, std::nullopt);
  store->with_conn([](Conn& c) {
    c.clear_cache();
    sqlite3_set_authorizer(
        c.handle(),
        [](void*, int action, const char* table, const char*, const char*, const char*) {
          return action == SQLITE_INSERT && table && std::strcmp(table, "messages_fts") == 0
                     ? SQLITE_DENY
                     : SQLITE_OK;
        },
        nullptr);
  });
  EXPECT_THROW(store->index_message(m.id, std::string("body")), CoreError);
  store->with_conn([](Conn& c) {
    sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
    c.clear_cache();
  });
  EXPECT_EQ(find("\"invoice\""), std::vector<std::string>{"M1"});
}

}  // namespace
}  // namespace ostrakon::store
