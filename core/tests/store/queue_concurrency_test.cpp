/*
 * Races two threads over one pending send for fifty rounds on a single store, each round with a
 * fresh id, and checks that exactly one of claiming and cancelling succeeds.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/tests/store/support/fixtures.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

class QueueRace : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A1", "A1-INBOX");
  }
  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

// Undo (cancel) and the outbox (claim) race for the same pending send: one
// of them wins, never both.
TEST_F(QueueRace, CancelAndClaimHaveOneWinner) {
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    Action a;
    a.id = ActionId("race" + std::to_string(i));
    a.account_id = AccountId("A1");
    a.action_type = ActionType::Send;
    a.created_at = i;
    store->enqueue_action(a);
    // Each flag is written by one thread and read only after both joins, so neither needs a lock.
    bool claimed = false, cancelled = false;
    std::thread t1([&] { claimed = store->claim_pending_action(a.id); });
    std::thread t2([&] { cancelled = store->cancel_pending_action(a.id); });
    t1.join();
    t2.join();
    // Unequal booleans mean one true and one false. A claimed row stays stored; a cancelled one is
    // deleted.
    EXPECT_NE(claimed, cancelled) << i;
    EXPECT_EQ(store->get_action(a.id).has_value(), claimed);
  }
}

}  // namespace
}  // namespace ostrakon::store
