/*
 * Exercises the store's action queue through its public calls: enqueueing, guarded status changes,
 * listing, purging finished rows and dropping the message bytes of sent mail. Every test starts
 * with a database in its own temporary directory and two seeded accounts, then puts rows into a
 * chosen state and reads them back to see what was kept. Where the public calls cannot produce a
 * state, such as a damaged column or an unparsable payload, the tests write to the action_queue
 * table with plain SQL.
 */
#include <gtest/gtest.h>

#include "core/tests/store/support/fixtures.h"
#include "model/action.h"
#include "store/queue.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::store {
namespace {

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    store = Store::open((dir / "ostrakon.sqlite3").string());
    test::seed_account(*store, "A1", "A1-INBOX");
    test::seed_account(*store, "A2", "A2-INBOX");
  }

  // Enqueues the row as pending and then moves it to the wanted status, so a row added as Done
  // gets its confirmation stamp from the real clock. The result is read back from the store, so it
  // carries whatever the status change wrote.
  Action add(const std::string& id, ActionType type, ActionStatus status, int64_t created_at,
             const std::string& account = "A1") {
    Action a;
    a.id = ActionId(id);
    a.account_id = AccountId(account);
    a.action_type = type;
    a.created_at = created_at;
    a.applied_locally_at = created_at;
    store->enqueue_action(a);
    if (status != ActionStatus::Pending) store->set_action_status(a.id, status, std::nullopt);
    return *store->get_action(a.id);
  }

  // Writes the column directly, so the payload can be text that is not valid JSON and the row's
  // status stays as it was.
  void with_payload(const ActionId& id, const std::string& payload) {
    store->with_conn([&](Conn& c) {
      c.execute("UPDATE action_queue SET payload_json = ?2 WHERE id = ?1", id, payload);
    });
  }

  // Keeps the order of the list, so comparing the result checks sorting as well as membership.
  static std::vector<std::string> ids(const std::vector<Action>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.id.text());
    return out;
  }

  // Members are destroyed in reverse order, so declaring the directory first lets this fixture
  // release its store before the directory object goes.
  testing::TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(Queue, EnqueueStoresEveryColumn) {
  Action a;
  a.id = ActionId("X1");
  a.account_id = AccountId("A1");
  a.action_type = ActionType::Move;
  a.target_json = R"({"refs":[]})";
  a.payload_json = R"({"dest_folder_id":"F","dest_path":"Archive"})";
  a.created_at = 10;
  a.applied_locally_at = 11;
  store->enqueue_action(a);
  EXPECT_EQ(store->get_action(a.id), a);
  // The id is the key.
  try {
    // A repeated id must raise a database error rather than replace the stored row.
    store->enqueue_action(a);
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Database);
  }
  EXPECT_EQ(store->get_action(ActionId("nope")), std::nullopt);
}

TEST_F(Queue, GuardedStateChanges) {
  // For each starting status, says which guarded call takes effect. Claiming and cancelling need a
  // pending row, and deleting a failed action needs a failed one; otherwise the call returns false
  // and leaves the row alone.
  struct Case {
    ActionStatus from;
    bool claims, failed_deletes, cancels;
  } cases[] = {
      {ActionStatus::Pending, true, false, true},
      {ActionStatus::InFlight, false, false, false},
      {ActionStatus::Done, false, false, false},
      {ActionStatus::Failed, false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = "S" + std::to_string(n++);
    // Every operation gets its own row, because a successful one changes or deletes it. The suffix
    // keeps the ids distinct: the first round uses S0c, S0d, S0x and S0t.
    Action a = add(base + "c", ActionType::Send, c.from, 1);
    EXPECT_EQ(store->claim_pending_action(a.id), c.claims) << base;
    EXPECT_EQ(store->get_action(a.id)->status, c.claims ? ActionStatus::InFlight : c.from);
    // A second claim never succeeds.
    EXPECT_FALSE(store->claim_pending_action(a.id));

    Action b = add(base + "d", ActionType::Send, c.from, 1);
    EXPECT_EQ(store->delete_failed_action(b.id), c.failed_deletes) << base;
    EXPECT_EQ(store->get_action(b.id).has_value(), !c.failed_deletes);

    Action d = add(base + "x", ActionType::Move, c.from, 1);
    EXPECT_EQ(store->cancel_pending_action(d.id), c.cancels) << base;
    EXPECT_EQ(store->get_action(d.id).has_value(), !c.cancels);

    Action t = add(base + "t", ActionType::Move, c.from, 1);
    // The target can be rewritten only while the row is pending. In any other status the call is
    // silently ignored, and the default {} remains.
    store->set_action_target(t.id, "{\"refs\":[1]}");
    EXPECT_EQ(store->get_action(t.id)->target_json,
              c.from == ActionStatus::Pending ? "{\"refs\":[1]}" : "{}");
  }
  // Unknown ids.
  const ActionId unknown("missing");
  EXPECT_FALSE(store->claim_pending_action(unknown));
  EXPECT_FALSE(store->delete_failed_action(unknown));
  EXPECT_FALSE(store->cancel_pending_action(unknown));
  EXPECT_NO_THROW(store->set_action_target(unknown, "{}"));
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and the braced list could not be deduced. Unlike the guarded calls above,
  // these three throw for an unknown id.
  for (auto op :
       {+[](Store&s, const ActionId&id) { s.set_action_status(id, ActionStatus::Done, {}); },
        +[](Store&s, const ActionId&id) { s.bump_action_attempt(id); },
        +[](Store&s, const ActionId&id) { s.reset_action_for_retry(id); }}) {
    try {
      op(*store, unknown);
      ADD_FAILURE();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::NotFound);
      EXPECT_STREQ(e.what(), "not found: action missing");
    }
  }
}

TEST_F(Queue, StatusErrorsAttemptsAndConfirmation) {
  Action a = add("R1", ActionType::Flag, ActionStatus::Pending, 1);
  EXPECT_EQ(store->bump_action_attempt(a.id), 1);
  EXPECT_EQ(store->bump_action_attempt(a.id), 2);
  // The error text is stored even though the status stays pending, and a status other than Done
  // sets no confirmation time.
  store->set_action_status(a.id, ActionStatus::Pending, "imap-no: busy");
  auto got = *store->get_action(a.id);
  EXPECT_EQ(got.last_error, "imap-no: busy");
  EXPECT_EQ(got.confirmed_at, std::nullopt);

  const int64_t before = now_millis();
  // Passing no error clears the earlier one, and reaching Done stamps confirmed_at. The time is
  // compared with >= because both readings may fall in the same millisecond.
  store->set_action_status(a.id, ActionStatus::Done, std::nullopt);
  got = *store->get_action(a.id);
  EXPECT_EQ(got.last_error, std::nullopt);
  ASSERT_TRUE(got.confirmed_at);
  EXPECT_GE(*got.confirmed_at, before);
  const auto stamp = got.confirmed_at;

  // Leaving done keeps the stamp; a retry reset clears attempts and error
  // whatever the state.
  store->set_action_status(a.id, ActionStatus::Failed, "smtp: 550");
  store->reset_action_for_retry(a.id);
  got = *store->get_action(a.id);
  EXPECT_EQ(got.status, ActionStatus::Pending);
  EXPECT_EQ(got.attempts, 0);
  EXPECT_EQ(got.last_error, std::nullopt);
  EXPECT_EQ(got.confirmed_at, stamp);
}

TEST_F(Queue, PendingAndOutboxLists) {
  add("P3", ActionType::Move, ActionStatus::Pending, 30, "A2");
  add("P1", ActionType::MarkSeen, ActionStatus::Pending, 10);
  add("D1", ActionType::Send, ActionStatus::Done, 5);
  add("S1", ActionType::Send, ActionStatus::Pending, 20);
  add("S2", ActionType::Send, ActionStatus::InFlight, 40, "A2");
  add("S3", ActionType::Send, ActionStatus::Failed, 15);
  add("U1", ActionType::AppendDraft, ActionStatus::Pending, 50);

  // Pending rows of both accounts come back oldest first, by created_at: 10, 20, 30, 50. Insertion
  // order plays no part, since P3 was added first.
  EXPECT_EQ(ids(store->pending_actions()), (std::vector<std::string>{"P1", "S1", "P3", "U1"}));
  // The outbox holds sends that are not done, newest first: 40, 20, 15. The draft upload U1 is
  // left out although it is pending.
  EXPECT_EQ(ids(store->list_outbox()), (std::vector<std::string>{"S2", "S1", "S3"}));
  EXPECT_EQ(store->outbox_count(), 3);

  // Removing the account takes its queue rows with it.
  store->remove_account(AccountId("A2"));
  EXPECT_EQ(ids(store->pending_actions()), (std::vector<std::string>{"P1", "S1", "U1"}));
}

TEST_F(Queue, DamagedRowFailsTheWholeList) {
  add("P1", ActionType::MarkSeen, ActionStatus::Pending, 10);
  add("P2", ActionType::MarkSeen, ActionStatus::Pending, 20);
  store->with_conn(
      [](Conn& c) { c.execute("UPDATE action_queue SET type = 'Mark_Seen' WHERE id = 'P2'"); });
  try {
    // P1 is still readable, but one row with an unknown type makes the whole call throw instead of
    // returning a shortened list.
    store->pending_actions();
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Database);
    EXPECT_NE(std::string(e.what()).find("invalid ActionType value \"Mark_Seen\""),
              std::string::npos);
  }
  store->with_conn([](Conn& c) {
    // 2147483648 is one more than a signed 32-bit integer can hold, so reading the row must throw
    // rather than wrap to a negative count. The type is replaced in the same statement so that the
    // earlier damage is not what fails.
    c.execute("UPDATE action_queue SET type = 'flag', attempts = 2147483648 WHERE id = 'P2'");
  });
  EXPECT_THROW(store->get_action(ActionId("P2")), CoreError);
}

// Done rows go a week after they were confirmed (the clock is the caller's
// `now`); nothing that is still to be done, failed, or read by a draft's flag
// changes goes with them.
TEST_F(Queue, FinishedRowsGoAfterTheirWeekAndNothingElseDoes) {
  constexpr int64_t kNow = 1'800'000'000'000;
  constexpr int64_t kWeek = kFinishedActionRetentionMs;
  // Drafts in the inbox: one still without its server UID, one with it.
  store->upsert_message(test::make_message("draft-local", "A1", "A1-INBOX", std::nullopt));
  store->upsert_message(test::make_message("draft-filed", "A1", "A1-INBOX", 7));
  // Builds an upload payload that names its draft through draft_message_id, which is how the purge
  // can find the message the upload belongs to.
  const auto upload_of = [](const std::string& draft) {
    SendPayload p;
    p.draft_message_id = MessageId(draft);
    return p.to_json();
  };
  struct Case {
    const char* id;
    ActionType type;
    ActionStatus status;
    // Age of the confirmation in milliseconds, counted back from kNow; empty leaves confirmed_at
    // unset.
    std::optional<int64_t> confirmed_ago;
    std::string payload;
    bool stays;
  };
  // The limit is inclusive: a row confirmed exactly kWeek ago goes, and one a millisecond younger
  // stays. A finished upload is held back only while its draft exists without a server UID. If the
  // draft has a UID, is gone, or cannot be read from the payload, the ordinary age rule applies.
  const Case cases[] = {
      {"send-8-days", ActionType::Send, ActionStatus::Done, kWeek + 86'400'000, "{}", false},
      {"send-a-week", ActionType::Send, ActionStatus::Done, kWeek, "{}", false},
      {"send-just-under", ActionType::Send, ActionStatus::Done, kWeek - 1, "{}", true},
      {"move-8-days", ActionType::Move, ActionStatus::Done, kWeek * 2, "{}", false},
      {"failed-send", ActionType::Send, ActionStatus::Failed, kWeek * 2, "{}", true},
      {"pending-send", ActionType::Send, ActionStatus::Pending, std::nullopt, "{}", true},
      {"in-flight-flag", ActionType::Flag, ActionStatus::InFlight, std::nullopt, "{}", true},
      {"upload-draft-without-uid", ActionType::AppendDraft, ActionStatus::Done, kWeek * 2,
       upload_of("draft-local"), true},
      {"upload-draft-with-uid", ActionType::AppendDraft, ActionStatus::Done, kWeek * 2,
       upload_of("draft-filed"), false},
      {"upload-draft-gone", ActionType::AppendDraft, ActionStatus::Done, kWeek * 2,
       upload_of("no-such-draft"), false},
      {"upload-unreadable", ActionType::AppendDraft, ActionStatus::Done, kWeek * 2, "not json",
       false},
  };
  for (const auto& c : cases) {
    // Enqueued directly instead of through add(), whose status change would stamp done rows with
    // the real clock and not with a time relative to kNow.
    Action a;
    a.id = ActionId(c.id);
    a.account_id = AccountId("A1");
    a.action_type = c.type;
    a.payload_json = c.payload;
    a.status = c.status;
    // Every row is created three weeks back, so rows that stay show that age since creation does
    // not count.
    a.created_at = kNow - kWeek * 3;
    if (c.confirmed_ago) a.confirmed_at = kNow - *c.confirmed_ago;
    store->enqueue_action(a);
  }
  // The six are two sends, the move and three uploads. A second purge with the same clock, further
  // down, finds nothing more.
  EXPECT_EQ(store->purge_finished_actions(kNow), 6);
  for (const auto& c : cases) {
    EXPECT_EQ(store->get_action(ActionId(c.id)).has_value(), c.stays) << c.id;
  }
  // The draft's flag changes still see its upload as done.
  EXPECT_EQ(store->draft_upload_statuses(AccountId("A1"), MessageId("draft-local")),
            std::vector<ActionStatus>{ActionStatus::Done});
  EXPECT_EQ(store->purge_finished_actions(kNow), 0);
}

TEST_F(Queue, OnlyADoneSendForgetsItsMessageBytes) {
  SendPayload p;
  p.envelope_from = "me@example.org";
  p.envelope_to = {"you@example.org"};
  p.mime_b64 = "U3ViamVjdDogaGkNCg0KaGkNCg==";
  p.send_after = 5;
  p.sent_path = "Sent";
  p.optimistic_message_id = MessageId("copy");
  // Forgetting needs a send that is done and has a readable payload. The failed and pending sends
  // keep their bytes, as does a finished upload.
  struct Case {
    const char* id;
    ActionType type;
    ActionStatus status;
    std::string payload;
    bool forgets;
  };
  const Case cases[] = {
      {"done-send", ActionType::Send, ActionStatus::Done, p.to_json(), true},
      {"pending-send", ActionType::Send, ActionStatus::Pending, p.to_json(), false},
      {"failed-send", ActionType::Send, ActionStatus::Failed, p.to_json(), false},
      {"done-upload", ActionType::AppendDraft, ActionStatus::Done, p.to_json(), false},
      {"done-unreadable", ActionType::Send, ActionStatus::Done, "{\"mime_b64\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Action a = add(c.id, c.type, c.status, 1);
    // add() takes no payload, so it is put in place once the row already has its final status.
    with_payload(a.id, c.payload);
    EXPECT_EQ(store->forget_sent_message(a.id), c.forgets);
    const auto after = store->get_action(a.id);
    if (!c.forgets) {
      // A refusal must leave the payload text exactly as it was, even when it is broken JSON.
      EXPECT_EQ(after->payload_json, c.payload);
      continue;
    }
    // Only mime_b64 is emptied. Comparing the whole serialized payload shows that the envelope,
    // sent path and the other fields survive.
    auto expected = p;
    expected.mime_b64.clear();
    EXPECT_EQ(after->payload_json, expected.to_json());
    EXPECT_EQ(after->status, ActionStatus::Done);
    // Nothing left to forget.
    EXPECT_FALSE(store->forget_sent_message(a.id));
  }
}

}  // namespace
}  // namespace ostrakon::store
