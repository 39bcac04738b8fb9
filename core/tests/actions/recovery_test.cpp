// What a start after a crash makes of the rows left in flight.
#include <gtest/gtest.h>

#include "actions/local.h"
#include "store/queue.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::actions {
namespace {

// All rows go into one store before a single reset, so the test also shows that the reset picks
// the in-flight rows out from among pending, done and failed ones.
TEST(Recovery, InFlightRowsByType) {
  testing::TempDir dir;
  auto store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "me@example.org");
  const AccountId a("A");
  struct Case {
    ActionType type;
    ActionStatus before;
    ActionStatus after;
    bool error;  // the interrupted-send text
  } cases[] = {
      {ActionType::MarkSeen, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::MarkUnseen, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::Flag, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::Unflag, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::Move, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::Delete, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::Expunge, ActionStatus::InFlight, ActionStatus::Pending, false},
      {ActionType::Copy, ActionStatus::InFlight, ActionStatus::Pending, false},
      // At worst one more server copy of the draft; nothing lost.
      {ActionType::AppendDraft, ActionStatus::InFlight, ActionStatus::Pending, false},
      // May have gone out: never sent again on its own.
      {ActionType::Send, ActionStatus::InFlight, ActionStatus::Failed, true},
      {ActionType::Send, ActionStatus::Pending, ActionStatus::Pending, false},
      {ActionType::Move, ActionStatus::Done, ActionStatus::Done, false},
      {ActionType::Send, ActionStatus::Failed, ActionStatus::Failed, false},
  };
  // Filled in the order of insertion, so the comparison checks the order of the returned ids too:
  // here the first ten of thirteen rows.
  std::vector<ActionId> ids, expected_changed;
  for (const auto& c : cases) {
    const ActionId id = enqueue(*store, a, c.type, {}, "{}", 5);
    // A new row starts as pending, so the status the crash left behind is written directly.
    store->set_action_status(id, c.before, std::nullopt);
    // One counted attempt makes the later check meaningful: a reset that cleared the counter would
    // leave 0, one that counted a further try would leave 2.
    store->bump_action_attempt(id);
    ids.push_back(id);
    // The interrupted send belongs here although it ends as failed: the list names the rows whose
    // status changed, not those queued again.
    if (c.before == ActionStatus::InFlight) expected_changed.push_back(id);
  }
  EXPECT_EQ(store->reset_interrupted_actions(), expected_changed);
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto row = store->get_action(ids[i]);
    SCOPED_TRACE(std::string(to_text(cases[i].type)) + " " + std::string(to_text(cases[i].before)));
    EXPECT_EQ(row->status, cases[i].after);
    EXPECT_EQ(row->attempts, 1);
    // The send that had already failed was stored without an error and must still have none, so
    // the text goes to the interrupted row alone.
    EXPECT_EQ(row->last_error, cases[i].error ? std::optional<std::string>(
                                                    "invalid argument: outbox: sending was "
                                                    "interrupted; the message may have been sent")
                                              : std::nullopt);
  }
  // The first pass moved each in-flight row to pending or failed, so a second one finds nothing
  // and reports nothing.
  EXPECT_TRUE(store->reset_interrupted_actions().empty());
}

}  // namespace
}  // namespace ostrakon::actions
