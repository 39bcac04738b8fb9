// The engine's change commands over two accounts on a real store file:
// grouping, the order of the answers, wake-ups and partial failure.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "actions/local.h"
#include "actions/process.h"
#include "core/core.h"
#include "model/action.h"
#include "runtime/wake.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

constexpr int64_t kNow = 1'700'000'555'000;
const AccountId kA("A");
const AccountId kB("B");

// Account A with its six special folders holds a1, a2 in its inbox; account
// B, with an inbox and a trash but no archive, holds b1.
class CoreActions : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "me@example.org");
    testing::add_account_with_folders(*store, "B", "me@example.net",
                                      {SpecialUse::Inbox, SpecialUse::Trash});
    testing::add_conversation(*store, "c");
    testing::add_message(*store, "a1", "inbox", 11, "c");
    testing::add_message(*store, "a2", "inbox", 12, "c");
    Message b1;
    b1.id = MessageId("b1");
    b1.account_id = kB;
    b1.folder_id = FolderId("B-Inbox");
    b1.uid = 21;
    b1.conversation_id = ConversationId("c");
    store->upsert_message(b1);
    core =
        std::make_unique<Core>(Core::create(store, std::make_shared<testing::MemorySecretStore>()));
    core->set_clock([] { return kNow; });
    events.emplace(core->events().subscribe());
  }

  static std::vector<MessageId> ids(std::initializer_list<const char*> texts) {
    std::vector<MessageId> out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
  }
  std::vector<event::ActionApplied> drain() {
    std::vector<event::ActionApplied> out;
    while (auto r = events->try_recv()) {
      if (auto* e = std::get_if<event::CoreEvent>(&*r)) {
        if (auto* a = std::get_if<event::ActionApplied>(e)) out.push_back(*a);
      }
    }
    return out;
  }
  // Whether the account's loop was woken since the last look.
  bool woken(const AccountId& account) { return waker_for(*core->wakers(), account)->consume(); }
  // Whether the account's loop is to be woken when a move queued after
  // `queued_after` (and before now) may first be replayed, and not before.
  bool woken_after_the_undo(const AccountId& account,
                            runtime::WakeHandle::Clock::time_point queued_after) {
    if (woken(account)) return false;
    const auto hold = std::chrono::milliseconds(actions::undo_hold_ends(kNow) - kNow);
    const auto in = waker_for(*core->wakers(), account)->timed();
    const auto looked = runtime::WakeHandle::Clock::now();
    return in && *in <= hold && looked + *in >= queued_after + hold;
  }
  std::vector<MessageId> refs_of(const std::string& action_id) {
    std::vector<MessageId> out;
    for (const auto& ref :
         ActionTarget::read(store->get_action(ActionId(action_id))->target_json).refs) {
      out.push_back(ref.message_id);
    }
    return out;
  }
  std::string folder_of(const char* message) {
    return store->get_message(MessageId(message)).folder_id.text();
  }

  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  std::unique_ptr<Core> core;
  std::optional<event::Receiver> events;
};

TEST_F(CoreActions, GroupsFollowTheFirstIdOfEachAccount) {
  const auto groups = core->group_by_account(ids({"a1", "b1", "a2", "a1"}));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], std::make_pair(kA, ids({"a1", "a2", "a1"})));
  EXPECT_EQ(groups[1], std::make_pair(kB, ids({"b1"})));
}

TEST_F(CoreActions, FlagChangesQueueOneActionPerAccountAndWakeNothing) {
  const auto queued = core->flag_command(ids({"a1", "b1", "a2"}), Flag::Seen, true);
  ASSERT_EQ(queued.size(), 2u);
  const auto a = store->get_action(ActionId(queued[0]));
  const auto b = store->get_action(ActionId(queued[1]));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->account_id, kA);
  EXPECT_EQ(a->action_type, ActionType::MarkSeen);
  EXPECT_EQ(a->created_at, kNow);
  EXPECT_EQ(refs_of(queued[0]), ids({"a1", "a2"}));
  EXPECT_EQ(b->account_id, kB);
  EXPECT_EQ(refs_of(queued[1]), ids({"b1"}));
  EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{ActionId(queued[0]), true},
                                                        {ActionId(queued[1]), true}}));
  EXPECT_FALSE(woken(kA));
  EXPECT_FALSE(woken(kB));
}

// Bad ids are found while grouping, before any account is touched.
TEST_F(CoreActions, BadIdListsChangeNothing) {
  struct Case {
    std::vector<MessageId> ids;
    std::string error;
  };
  const Case cases[] = {
      {{}, "invalid argument: empty message set"},
      {ids({"a1", "b1", "nope"}), "not found: message nope"},
  };
  for (const auto& c : cases) {
    for (const bool move : {false, true}) {
      try {
        if (move) {
          core->move_command(c.ids, SpecialUse::Trash);
        } else {
          core->flag_command(c.ids, Flag::Flagged, true);
        }
        ADD_FAILURE() << c.error << ": no error";
      } catch (const CoreError& e) {
        EXPECT_EQ(e.display(), c.error);
      }
    }
  }
  EXPECT_TRUE(store->pending_actions().empty());
  EXPECT_EQ(folder_of("a1"), "inbox");
  EXPECT_TRUE(store->get_message(MessageId("a1")).flags.empty());
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(woken(kA));
  EXPECT_FALSE(woken(kB));
}

TEST_F(CoreActions, MovesWakeEachAccountAndAFailingAccountKeepsTheEarlierOnes) {
  // B has no archive: A's group stays moved and queued, B is not woken and
  // no id is answered.
  const auto first = runtime::WakeHandle::Clock::now();
  try {
    core->move_command(ids({"a1", "b1"}), SpecialUse::Archive);
    ADD_FAILURE() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.display(), "invalid argument: no folder with special-use Archive");
  }
  EXPECT_EQ(folder_of("a1"), "archive");
  EXPECT_EQ(folder_of("b1"), "B-Inbox");
  const auto pending = store->pending_actions();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].account_id, kA);
  EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{pending[0].id, true}}));
  EXPECT_TRUE(woken_after_the_undo(kA, first));
  EXPECT_FALSE(woken(kB));
  EXPECT_FALSE(waker_for(*core->wakers(), kB)->timed());

  const auto second = runtime::WakeHandle::Clock::now();
  const auto queued = core->move_command(ids({"b1", "a2"}), SpecialUse::Trash);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(store->get_action(ActionId(queued[0]))->account_id, kB);
  EXPECT_EQ(folder_of("b1"), "B-Trash");
  EXPECT_EQ(folder_of("a2"), "trash");
  // A's wake is still the first move's, the earlier of the two.
  EXPECT_TRUE(woken_after_the_undo(kA, first));
  EXPECT_TRUE(woken_after_the_undo(kB, second));
}

// A local draft whose upload never ran is removed with its upload: nothing is
// queued, the answer is empty, and the account is woken all the same.
TEST_F(CoreActions, DeletingAnUnsentDraftAnswersNoIdAndStillWakes) {
  testing::add_message(*store, "d1", "drafts", std::nullopt, "c");
  SendPayload p;
  p.envelope_from = "me@example.org";
  p.draft_message_id = MessageId("d1");
  const auto upload = actions::enqueue(*store, kA, ActionType::AppendDraft, {}, p.to_json(), kNow);
  EXPECT_TRUE(core->move_command(ids({"d1"}), SpecialUse::Trash).empty());
  EXPECT_FALSE(store->get_action(upload));
  EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{upload, false}}));
  EXPECT_TRUE(woken(kA));
}

TEST_F(CoreActions, EmptyFolderChecksTheFolderFirst) {
  struct Case {
    AccountId account;
    FolderId folder;
    std::string error;  // empty: succeeds
    bool queues;
  };
  const Case cases[] = {
      {kA, FolderId("missing"), "not found: folder missing", false},
      // Another account's folder counts as unknown and keeps its messages.
      {kA, FolderId("B-Inbox"), "not found: folder B-Inbox", false},
      {kA, FolderId("junk"), "", false},
      {kA, FolderId("inbox"), "", true},
  };
  for (const auto& c : cases) {
    const auto before = store->pending_actions().size();
    try {
      core->empty_folder(c.account, c.folder);
      EXPECT_EQ(c.error, "") << c.folder.text();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.display(), c.error);
    }
    EXPECT_EQ(store->pending_actions().size(), before + (c.queues ? 1 : 0)) << c.folder.text();
    EXPECT_EQ(woken(kA), c.error.empty()) << c.folder.text();
  }
  EXPECT_EQ(folder_of("b1"), "B-Inbox");
  EXPECT_TRUE(store->list_folder_messages(kA, FolderId("inbox")).empty());
  EXPECT_FALSE(woken(kB));
}

TEST_F(CoreActions, UndoTakesBackAPendingMoveOnce) {
  const auto queued = core->move_command(ids({"a1"}), SpecialUse::Junk);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(folder_of("a1"), "junk");
  EXPECT_TRUE(core->undo_action(ActionId(queued[0])));
  EXPECT_EQ(folder_of("a1"), "inbox");
  EXPECT_EQ(store->get_message(MessageId("a1")).uid, 11u);
  EXPECT_FALSE(core->undo_action(ActionId(queued[0])));
  EXPECT_FALSE(core->undo_action(ActionId("unknown")));
}

}  // namespace
}  // namespace ostrakon::core
