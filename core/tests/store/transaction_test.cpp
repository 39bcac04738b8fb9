#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/tests/store/support/fixtures.h"
#include "store/messages.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

using test::make_message;
using test::sql_int;
using test::sql_text;

class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open(path().string());
    test::seed_account(*store, "A", "INBOX");
  }
  std::filesystem::path path() const { return dir / "ostrakon.sqlite3"; }
  int64_t messages() {
    return store->with_conn([](Conn& c) { return sql_int(c, "SELECT COUNT(*) FROM messages"); });
  }
  void add(Conn& conn, const std::string& id, uint32_t uid) {
    upsert_message(conn, make_message(id, "A", "INBOX", uid));
  }

  ostrakon::testing::TempDir dir;
  std::shared_ptr<Store> store;
};


TEST_F(Transactions, CommitOrRollBackAsAWhole) {
  int result = store->transaction([&](Conn& c) {
    add(c, "M1", 1);
    store->upsert_message(make_message("M2", "A", "INBOX", 2));  // joins the transaction
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(messages(), 2);

  EXPECT_THROW(store->transaction([&](Conn& c) {
    add(c, "M3", 3);
    store->upsert_message(make_message("M4", "A", "INBOX", 4));
    add(c, "M5", 3);  // same uid as M3: the constraint fails
  }),
               CoreError);
  EXPECT_EQ(messages(), 2);
  // The connection is usable and outside any transaction afterwards.
  store->upsert_message(make_message("M6", "A", "INBOX", 6));
  EXPECT_EQ(messages(), 3);
}

TEST_F(Transactions, AnInnerFailureUndoesOnlyTheInnerWork) {
  store->transaction([&](Conn& c) {
    add(c, "outer-before", 1);
    for (int i = 0; i < 3; ++i) {
      try {
        store->transaction([&](Conn& inner) {
          add(inner, "inner-" + std::to_string(i), 10 + i);
          if (i == 1) throw std::runtime_error("one message fails");
        });
      } catch (const std::runtime_error&) {
      }
    }
    add(c, "outer-after", 2);
  });
  auto ids = store->with_conn([](Conn& c) {
    return c.query_all("SELECT id FROM messages ORDER BY seq",
                       [](const Row& r) { return r.text_at(0); });
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"outer-before", "inner-0", "inner-2", "outer-after"}));

  // An outer failure takes the released savepoints with it.
  EXPECT_THROW(store->transaction([&](Conn& c) {
    store->transaction([&](Conn& inner) { add(inner, "released-inner", 20); });
    add(c, "outer-before", 21);  // a re-sync of an existing row
    throw std::runtime_error("batch abandoned");
  }),
               std::runtime_error);
  EXPECT_EQ(messages(), 4);
  EXPECT_EQ(store->get_message(MessageId("outer-before")).uid, 1u);
}

// A child writes a batch inside one transaction and is killed in the middle
// of it; the reopened file is sound and holds none of the batch.
TEST_F(Transactions, KilledMidBatchLeavesNothingHalfWritten) {
  store->transaction([&](Conn& c) {
    for (uint32_t i = 0; i < 50; ++i) add(c, "committed-" + std::to_string(i), i + 1);
  });
  store.reset();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    try {
      auto s = Store::open(path().string());
      // A tiny page cache makes the open transaction spill uncommitted pages
      // into the log before the kill.
      s->with_conn([](Conn& c) { c.exec_batch("PRAGMA cache_size = 16"); });
      s->transaction([&](Conn& c) {
        for (uint32_t i = 0;; ++i) {
          add(c, "batch-" + std::to_string(i), 1000 + i);
          // Far enough in for pages to have spilled: tell the parent.
          if (i == 2000) {
            char b = 1;
            if (write(ready[1], &b, 1) != 1) _exit(3);
          }
        }
      });
    } catch (...) {
      _exit(2);
    }
    _exit(1);
  }
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1) << "child failed before the batch";
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  store = Store::open(path().string());
  store->with_conn([](Conn& c) {
    EXPECT_EQ(sql_text(c, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sql_int(c, "SELECT COUNT(*) FROM messages WHERE id LIKE 'batch-%'"), 0);
    EXPECT_EQ(sql_int(c, "SELECT COUNT(*) FROM messages WHERE id LIKE 'committed-%'"), 50);
  });
}

}  // namespace
}  // namespace ostrakon::store
