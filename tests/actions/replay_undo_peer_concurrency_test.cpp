// An undo from another thread while the replay is at work: the claimed
// action stands, the one not yet claimed is withdrawn and never replayed.
#include <thread>

#include "actions/local.h"
#include "actions/process.h"
#include "testing/counting_transport.h"
#include "tests/actions/support/replay_fixture.h"

namespace ostrakon::actions::test {
namespace {

const AccountId kA("A");

TEST_F(ReplayPeer, UndoDuringTheReplaysSelect) {
  deliver("m1", "INBOX");
  // Kept to show at the end that m2 never left the inbox: a move there and back would give it a
  // new UID.
  const uint32_t second_uid = deliver("m2", "INBOX").uid.value();
  const ActionId first =
      apply_move_to_special(*store, events, self, kA, {MessageId("m1")}, SpecialUse::Archive, 1);
  const ActionId second =
      apply_move_to_special(*store, events, self, kA, {MessageId("m2")}, SpecialUse::Archive, 2);
  drain();

  auto c = client();
  c.connect();
  testing::CountingTransport counting(c);
  // Each starts as the opposite of what is expected, so a hook that never runs fails the test.
  bool undo_first = true, undo_second = false;
  counting.before = [&](const std::string& call, size_t n) {
    // Only the first call matters: by then the replay has claimed the first action but not the
    // second.
    if (n != 1) return;
    ASSERT_EQ(call, "select INBOX");
    std::thread user([&] {
      undo_first = undo_action(*store, events, self, first);
      undo_second = undo_action(*store, events, self, second);
    });
    // Joining inside the hook finishes both undos before the select goes out, so the outcome
    // doesn't hang on thread timing.
    user.join();
  };
  EXPECT_EQ(process_queue(counting, *store, events, kA), std::make_pair(1u, 0u));

  EXPECT_FALSE(undo_first);
  EXPECT_TRUE(undo_second);
  EXPECT_EQ(counting.calls, (std::vector<std::string>{"select INBOX", "move 1 Archive"}));
  const auto seen = drain();
  // The withdrawal is reported first, as it happens before the move is even sent.
  EXPECT_EQ(seen, (std::vector<event::CoreEvent>{event::ActionApplied{second, false},
                                                 event::ActionApplied{first, true}}));
  EXPECT_EQ(store->get_action(first)->status, ActionStatus::Done);
  EXPECT_FALSE(store->get_action(second));
  const Message m2 = store->get_message(MessageId("m2"));
  EXPECT_EQ(m2.folder_id, FolderId("inbox"));
  EXPECT_EQ(m2.uid, second_uid);
  EXPECT_EQ(server_->uids("INBOX"), std::vector<uint32_t>{second_uid});
  EXPECT_EQ(server_->uids("Archive").size(), 1u);
}

}  // namespace
}  // namespace ostrakon::actions::test
