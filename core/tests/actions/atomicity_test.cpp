// A local change is all or nothing: a refused statement or a process killed
// at its commit leaves the file as it was, and no event goes out.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "actions/local.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::actions {
namespace {

using testing::add_conversation;
using testing::add_message;

constexpr int64_t kNow = 1'700'000'000'000;
const AccountId kA("A");

// What the authorizer refuses: one kind of write to one table.
struct Refusal {
  int op;
  const char* table;
};

int refuse(void* data, int op, const char* table, const char*, const char*, const char*) {
  const auto* r = static_cast<const Refusal*>(data);
  return op == r->op && table && std::strcmp(table, r->table) == 0 ? SQLITE_DENY : SQLITE_OK;
}

// Everything the operations may change, to compare before and after.
std::string snapshot(store::Store& store) {
  return store.with_conn([](store::Conn& c) {
    std::string out;
    for (const char* sql :
         {"SELECT id || folder_id || coalesce(uid, '-') || flags_json FROM messages ORDER BY id",
          "SELECT id || type || status || target_json FROM action_queue ORDER BY id",
          "SELECT id || unread_count || total_count FROM conversations ORDER BY id"}) {
      c.query_all(sql, [&](const store::Row& r) {
        out += r.text_at(0) + "\n";
        return 0;
      });
    }
    return out;
  });
}

class Atomicity : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "me@example.org");
    add_conversation(*store, "c");
    add_message(*store, "m1", "inbox", 1, "c");
    add_message(*store, "m2", "inbox", 2, "c");
    add_message(*store, "t1", "trash", 3, "c");
  }
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  identity::SelfSet self{{"me@example.org"}};
};

TEST_F(Atomicity, RefusedWriteLeavesEverythingAsItWas) {
  const ActionId undoable =
      apply_move_to_special(*store, events, self, kA, {MessageId("m2")}, SpecialUse::Archive, kNow);
  const std::vector<MessageId> both{MessageId("m1"), MessageId("m2")};
  struct Case {
    const char* name;
    Refusal refusal;
    std::function<void()> run;
  } cases[] = {
      {"flag",
       {SQLITE_INSERT, "action_queue"},
       [&] { apply_flag(*store, events, self, kA, both, Flag::Seen, true, kNow); }},
      {"move",
       {SQLITE_INSERT, "action_queue"},
       [&] { apply_move_to_special(*store, events, self, kA, both, SpecialUse::Trash, kNow); }},
      {"empty folder",
       {SQLITE_INSERT, "action_queue"},
       [&] { apply_empty_folder(*store, events, self, kA, FolderId("trash"), kNow); }},
      // The queue row is deleted first; the refused revert must bring it back.
      {"undo", {SQLITE_UPDATE, "messages"}, [&] { undo_action(*store, events, self, undoable); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rx = events.subscribe();
    const std::string before = snapshot(*store);
    store->with_conn(
        [&](store::Conn& conn) { sqlite3_set_authorizer(conn.handle(), refuse, &c.refusal); });
    EXPECT_THROW(c.run(), CoreError);
    store->with_conn(
        [](store::Conn& conn) { sqlite3_set_authorizer(conn.handle(), nullptr, nullptr); });
    EXPECT_EQ(snapshot(*store), before);
    EXPECT_FALSE(rx.try_recv());
  }
  // Still usable: the transaction ended.
  EXPECT_TRUE(undo_action(*store, events, self, undoable));
}

// The child moves 500 messages and is killed at its commit, after the
// update hook has seen half of them moved; statement by statement commits
// would have kept those.
TEST_F(Atomicity, KillAtCommitLeavesTheFileUnchanged) {
  constexpr int kMessages = 500, kKillAfter = 250;
  std::vector<MessageId> ids;
  store->transaction([&](store::Conn&) {
    for (int i = 0; i < kMessages; ++i) {
      const std::string id = "x" + std::to_string(i);
      add_message(*store, id, "inbox", 100 + i, "c");
      ids.emplace_back(id);
    }
  });
  const std::string before = snapshot(*store);
  store.reset();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto s = store::Store::open((dir / "ostrakon.sqlite3").string());
    static int moved = 0;
    s->with_conn([](store::Conn& conn) {
      sqlite3_update_hook(
          conn.handle(),
          [](void*, int op, const char*, const char* table, sqlite3_int64) {
            if (op == SQLITE_UPDATE && std::strcmp(table, "messages") == 0) ++moved;
          },
          nullptr);
      sqlite3_commit_hook(
          conn.handle(),
          [](void*) -> int {
            if (moved >= kKillAfter) raise(SIGKILL);
            return 0;
          },
          nullptr);
    });
    event::EventBus bus;
    apply_move_to_special(*s, bus, identity::SelfSet{}, kA, ids, SpecialUse::Trash, kNow);
    _exit(3);  // the commit went through: the hook did not fire
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  store = store::Store::open((dir / "ostrakon.sqlite3").string());
  EXPECT_EQ(snapshot(*store), before);
  EXPECT_EQ(store->with_conn([](store::Conn& c) {
    return *c.query_one("PRAGMA integrity_check", [](const store::Row& r) { return r.text_at(0); });
  }),
            "ok");
}

}  // namespace
}  // namespace ostrakon::actions
