// The replay's claim and an undo race for the same pending move: exactly
// one wins, and the rows show which.
#include <thread>

#include <gtest/gtest.h>

#include "actions/local.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::actions {
namespace {

TEST(ClaimAgainstUndo, ExactlyOneWins) {
  testing::TempDir dir;
  auto store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "me@example.org");
  testing::add_conversation(*store, "c");
  event::EventBus events;
  const identity::SelfSet self{{"me@example.org"}};
  constexpr int kRounds = 40;
  int claims = 0, undos = 0;
  // Thread timing decides each round, so the race is repeated with a new message and a new action.
  // How often either side wins is left open.
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "m" + std::to_string(i);
    // All messages share the inbox, so each needs its own UID; round 3 uses 13, and an undo must
    // bring back exactly that one.
    testing::add_message(*store, id, "inbox", 10 + i, "c");
    const ActionId action = apply_move_to_special(*store, events, self, AccountId("A"),
                                                  {MessageId(id)}, SpecialUse::Archive, i);
    // One thread writes each flag and the reads come after both joins, so plain bools are enough.
    bool claimed = false, undone = false;
    std::thread replay([&] { claimed = store->claim_pending_action(action); });
    std::thread user([&] { undone = undo_action(*store, events, self, action); });
    replay.join();
    user.join();
    // Equal flags would mean that both sides won or that neither did.
    ASSERT_NE(claimed, undone) << i;
    const Message m = store->get_message(MessageId(id));
    if (claimed) {
      ++claims;
      EXPECT_EQ(store->get_action(action)->status, ActionStatus::InFlight);
      EXPECT_EQ(m.folder_id, FolderId("archive"));
      // The claim leaves the local move as it stands: in the archive, with the inbox UID dropped.
      EXPECT_EQ(m.uid, std::nullopt);
    } else {
      ++undos;
      EXPECT_FALSE(store->get_action(action));
      EXPECT_EQ(m.folder_id, FolderId("inbox"));
      EXPECT_EQ(m.uid, static_cast<uint32_t>(10 + i));
    }
  }
  EXPECT_EQ(claims + undos, kRounds);
}

}  // namespace
}  // namespace ostrakon::actions
