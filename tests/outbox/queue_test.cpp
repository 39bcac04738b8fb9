// The outbox rows on a real store file: who may withdraw, drop or put back a
// send, and what goes with it.
#include <gtest/gtest.h>

#include <limits>

#include "grouping/ingest.h"
#include "outbox/queue.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::outbox {
namespace {

const AccountId kA("A");
// Times in these tests are in milliseconds, while send_after_for takes its delay in seconds.
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// GoogleTest builds a new fixture object for each test, so a test gets its own folder, store, bus
// and receiver. Member order matters: the store is declared after dir, so the fixture lets go of
// it before the folder object is destroyed.
class OutboxQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "alice@example.org");
  }

  // A local copy in Sent, alone in its conversation.
  MessageId sent_copy() {
    // No conversation is set here. The copy gets one from the ingest call below, and the cancel
    // test relies on it to check that the emptied conversation goes too.
    Message m;
    m.id = MessageId::generate();
    m.account_id = kA;
    m.folder_id = FolderId("sent");
    m.from = {{std::nullopt, "alice@example.org"}};
    m.to = {{std::nullopt, "bob@example.org"}};
    m.subject = "hi";
    m.date = kNow;
    m.flags = {Flag::Seen};
    m.body_state = BodyState::Full;
    grouping::ingest_message(*store, m, self, kNow);
    return m.id;
  }

  // The queueing time is fixed at kNow, so send_after alone decides how long the send waits.
  // Passing copy ties the local Sent message to the send, which lets a cancel remove both.
  ActionId queue_send(int64_t send_after, std::optional<MessageId> copy = std::nullopt) {
    SendPayload p;
    p.envelope_from = "alice@example.org";
    p.envelope_to = {"bob@example.org"};
    p.mime_b64 = "";
    p.send_after = send_after;
    p.optimistic_message_id = copy;
    return enqueue_send(*store, events, kA, p, kNow);
  }

  // Reading empties the receiver, so a bare call to applied() also serves to throw away earlier
  // events, such as those from queueing. Other kinds of event are dropped without a trace.
  std::vector<event::ActionApplied> applied() {
    std::vector<event::ActionApplied> out;
    while (auto r = rx.try_recv()) {
      if (auto* e = std::get_if<event::CoreEvent>(&*r)) {
        if (auto* a = std::get_if<event::ActionApplied>(e)) out.push_back(*a);
      }
    }
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  // Must stay below events, because members are initialised in declaration order and this one
  // subscribes to the bus.
  event::Receiver rx = events.subscribe();
  identity::SelfSet self{{"alice@example.org"}};
};

// Both steps of now + delay * 1000 can overflow. kMax / 1000 + 1 already exceeds kMax once
// multiplied, while kMax - 10 with a delay of 1 overflows only in the addition of 1000. A negative
// delay counts as zero, so even the smallest int64_t for both gives back now unchanged.
TEST(SendAfter, SaturatesInsteadOfWrapping) {
  struct Case {
    int64_t now, delay, want;
  } cases[] = {
      {kNow, 0, kNow},
      {kNow, -5, kNow},
      {kNow, 3, kNow + 3000},
      {kNow, kMax / 1000 + 1, kMax},
      {kNow, kMax, kMax},
      {kMax - 10, 1, kMax},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_after_for(c.now, c.delay), c.want) << c.now << " + " << c.delay;
  }
}

// The limit is exclusive: with a send time of kNow + 3000, a cancel at kNow + 2999 withdraws the
// send and one at kNow + 3000 is refused. A refusal must leave the action, the Sent copy and the
// event stream as they were.
TEST_F(OutboxQueue, CancelOnlyStrictlyBeforeTheSendTime) {
  struct Case {
    const char* name;
    int64_t send_after;
    int64_t cancel_at;
    bool withdrawn;
  } cases[] = {
      {"within the delay", kNow + 3000, kNow + 2999, true},
      {"far future", kMax, kNow, true},
      {"exactly at the send time", kNow + 3000, kNow + 3000, false},
      {"no delay", kNow, kNow, false},
  };
  for (const auto& c : cases) {
    // The cases share one store, so each makes its own copy and send. The conversation id has to
    // be read now, since a successful cancel deletes the message that holds it.
    const auto copy = sent_copy();
    const auto conversation = store->get_message(copy).conversation_id;
    ASSERT_TRUE(conversation);
    const auto id = queue_send(c.send_after, copy);
    // Drops the events from queueing, so that the checks below see just what the cancel publishes.
    applied();
    EXPECT_EQ(cancel_send(*store, events, self, dir / "attachments", id, c.cancel_at), c.withdrawn)
        << c.name;
    if (c.withdrawn) {
      EXPECT_FALSE(store->get_action(id)) << c.name;
      EXPECT_THROW(store->get_message(copy), CoreError) << c.name;
      EXPECT_FALSE(store->get_conversation(*conversation)) << c.name;  // nothing left in it
      // The event must carry false here. The same flag is true after a retry, where the action
      // stays in the queue.
      EXPECT_EQ(applied(), (std::vector<event::ActionApplied>{{id, false}})) << c.name;
      // A second cancel finds nothing.
      EXPECT_FALSE(cancel_send(*store, events, self, dir / "attachments", id, c.cancel_at))
          << c.name;
      EXPECT_TRUE(applied().empty()) << c.name;
    } else {
      EXPECT_EQ(store->get_action(id)->status, ActionStatus::Pending) << c.name;
      EXPECT_NO_THROW(store->get_message(copy)) << c.name;
      EXPECT_TRUE(applied().empty()) << c.name;
    }
  }
}

// Cancel is for pending sends, retry and discard are for failed ones. A draft upload shares the
// queue but is refused by all three, and so is an id that does not exist.
TEST_F(OutboxQueue, OperationsApplyOnlyToTheirState) {
  // One send in each state the queue can hold, and a draft upload.
  const auto pending = queue_send(kNow + 60'000);
  const auto in_flight = queue_send(kNow);
  // Claiming is how a drain takes an action, and it moves the row from Pending to InFlight.
  ASSERT_TRUE(store->claim_pending_action(in_flight));
  const auto failed = queue_send(kNow);
  store->set_action_status(failed, ActionStatus::Failed, "invalid argument: smtp: nope");
  const auto done = queue_send(kNow);
  store->set_action_status(done, ActionStatus::Done, std::nullopt);
  SendPayload draft;
  draft.draft_message_id = MessageId("d1");
  const auto upload = enqueue_draft(*store, kA, draft, kNow);
  applied();

  for (const auto& id : {in_flight, failed, done, upload, ActionId("nothing")}) {
    EXPECT_FALSE(cancel_send(*store, events, self, dir / "attachments", id, kNow)) << id.text();
  }
  // The pending send joins this list and the failed one leaves it, because Failed is the one state
  // that retry and discard accept.
  for (const auto& id : {pending, in_flight, done, upload, ActionId("nothing")}) {
    EXPECT_FALSE(retry_send(*store, events, id)) << id.text();
    EXPECT_FALSE(discard_send(*store, events, self, dir / "attachments", id)) << id.text();
  }
  EXPECT_TRUE(applied().empty());
  EXPECT_EQ(store->get_action(in_flight)->status, ActionStatus::InFlight);

  // A retry answers with the account of the send instead of a plain flag. It also clears the
  // stored error and puts the attempt count at zero, so the send starts over.
  EXPECT_EQ(retry_send(*store, events, failed), kA);
  const auto retried = store->get_action(failed);
  EXPECT_EQ(retried->status, ActionStatus::Pending);
  EXPECT_EQ(retried->attempts, 0);
  EXPECT_FALSE(retried->last_error);
  // The retry made the send Pending, which discard refuses, so it has to fail again first.
  store->set_action_status(failed, ActionStatus::Failed, "again");
  EXPECT_TRUE(discard_send(*store, events, self, dir / "attachments", failed));
  EXPECT_FALSE(store->get_action(failed));
  // One event for each successful call, in order: true for the retry, which keeps the action, then
  // false for the discard, which removes it.
  EXPECT_EQ(applied(), (std::vector<event::ActionApplied>{{failed, true}, {failed, false}}));
}

// The row is built by hand because enqueue_send takes a structured payload and could not produce
// broken JSON. The cancel has to parse the payload before it changes anything, so the error leaves
// the row Pending.
TEST_F(OutboxQueue, UnreadablePayloadIsAnErrorAndChangesNothing) {
  Action a;
  a.id = ActionId::generate();
  a.account_id = kA;
  a.action_type = ActionType::Send;
  a.target_json = "{}";
  a.payload_json = "{not json";
  a.status = ActionStatus::Pending;
  store->enqueue_action(a);
  try {
    cancel_send(*store, events, self, dir / "attachments", a.id, kNow);
    FAIL() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Serialization);
  }
  EXPECT_EQ(store->get_action(a.id)->status, ActionStatus::Pending);
}

// Pending uploads of one draft collapse into the newest, which inherits the reference to the old
// server copy. Here first_copy passes from one to two to three, although two and three are queued
// without it. The upload for d2 is a different draft and is left alone.
TEST_F(OutboxQueue, NewerUploadOfADraftTakesOverThePendingOnes) {
  const MsgRef first_copy{MessageId("d1"), FolderId("drafts"), "Drafts", 7, 1};
  auto upload = [&](std::optional<MsgRef> stale, const char* draft = "d1") {
    SendPayload p;
    p.draft_message_id = MessageId(draft);
    p.stale_draft = stale;
    return enqueue_draft(*store, kA, p, kNow);
  };
  const auto one = upload(first_copy);
  const auto other_draft = upload(std::nullopt, "d2");
  const auto two = upload(std::nullopt);
  const auto three = upload(std::nullopt);

  EXPECT_FALSE(store->get_action(one));
  EXPECT_FALSE(store->get_action(two));
  EXPECT_TRUE(store->get_action(other_draft));
  // The server copy the first upload was to replace is still cleaned up.
  EXPECT_EQ(SendPayload::from_json(store->get_action(three)->payload_json).stale_draft, first_copy);

  // An upload a drain has claimed stays; the next one starts afresh.
  ASSERT_TRUE(store->claim_pending_action(three));
  // Upload three is InFlight and keeps its own stale_draft, so there is nothing for this one to
  // inherit and its reference stays empty.
  const auto four = upload(std::nullopt);
  EXPECT_EQ(store->get_action(three)->status, ActionStatus::InFlight);
  EXPECT_FALSE(SendPayload::from_json(store->get_action(four)->payload_json).stale_draft);
}

}  // namespace
}  // namespace ostrakon::outbox
