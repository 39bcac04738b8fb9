// The local side of flags, moves, emptying and undo on a real store file.
#include "actions/local.h"

#include <gtest/gtest.h>

#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::actions {
namespace {

using testing::add_conversation;
using testing::add_message;

constexpr int64_t kNow = 1'700'000'123'456;
const AccountId kA("A");

class LocalActions : public ::testing::Test {
 protected:
  void SetUp() override {
    store =
        testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "me@example.org", 41);
  }

  Message message(const std::string& id) { return store->get_message(MessageId(id)); }
  std::vector<event::ActionApplied> drain() {
    std::vector<event::ActionApplied> out;
    while (auto r = events_rx.try_recv()) {
      if (auto* e = std::get_if<event::CoreEvent>(&*r)) {
        if (auto* a = std::get_if<event::ActionApplied>(e)) out.push_back(*a);
      }
    }
    return out;
  }
  ActionTarget target_of(const ActionId& id) {
    return ActionTarget::read(store->get_action(id)->target_json);
  }
  ActionId move(const std::vector<std::string>& ids, SpecialUse to) {
    std::vector<MessageId> m;
    for (const auto& id : ids) m.emplace_back(id);
    return apply_move_to_special(*store, events, self, kA, m, to, kNow);
  }

  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  event::Receiver events_rx = events.subscribe();
  identity::SelfSet self{{"me@example.org"}};
};

TEST_F(LocalActions, ApplyFlagTable) {
  struct Case {
    const char* name;
    std::vector<Flag> before;
    std::optional<uint32_t> uid;
    std::vector<std::string> ids;  // "m" is the message, "gone" matches nothing
    Flag flag;
    bool on;
    std::vector<Flag> after;
    ActionType type;
    size_t refs;
  } cases[] = {
      {"already read: list rewritten, row and event",
       {Flag::Seen},
       3,
       {"m"},
       Flag::Seen,
       true,
       {Flag::Seen},
       ActionType::MarkSeen,
       1},
      {"every occurrence cleared",
       {Flag::Seen, Flag::Flagged, Flag::Seen},
       3,
       {"m"},
       Flag::Seen,
       false,
       {Flag::Flagged},
       ActionType::MarkUnseen,
       1},
      {"appended, order kept",
       {Flag::Seen},
       3,
       {"m"},
       Flag::Flagged,
       true,
       {Flag::Seen, Flag::Flagged},
       ActionType::Flag,
       1},
      {"without UID",
       {Flag::Flagged},
       std::nullopt,
       {"m"},
       Flag::Flagged,
       false,
       {},
       ActionType::Unflag,
       1},
      {"repeated id: two refs",
       {},
       3,
       {"m", "m"},
       Flag::Seen,
       true,
       {Flag::Seen},
       ActionType::MarkSeen,
       2},
      {"every id vanished: row and event all the same",
       {},
       3,
       {"gone"},
       Flag::Seen,
       true,
       {},
       ActionType::MarkSeen,
       0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conv = "c" + std::to_string(++n), id = "m" + std::to_string(n);
    add_conversation(*store, conv);
    // Each case's message in its own folder, so the UIDs never collide.
    const std::string folder = "f" + std::to_string(n);
    Folder f;
    f.id = FolderId(folder);
    f.account_id = kA;
    f.path = f.name = "Box" + std::to_string(n);
    f.uidvalidity = 41;
    store->upsert_folder(f);
    add_message(*store, id, folder, c.uid, conv, c.before);
    std::vector<MessageId> ids;
    for (const auto& i : c.ids) ids.emplace_back(i == "m" ? id : i);

    const ActionId action = apply_flag(*store, events, self, kA, ids, c.flag, c.on, kNow);

    EXPECT_EQ(message(id).flags, c.after);
    const auto row = store->get_action(action);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->action_type, c.type);
    EXPECT_EQ(row->payload_json, "{}");
    EXPECT_EQ(row->status, ActionStatus::Pending);
    // Both times are the caller's, not the id's clock.
    EXPECT_EQ(row->created_at, kNow);
    EXPECT_EQ(row->applied_locally_at, kNow);
    const auto target = ActionTarget::read(row->target_json);
    ASSERT_EQ(target.refs.size(), c.refs);
    for (const auto& ref : target.refs) {
      EXPECT_EQ(ref, (MsgRef{MessageId(id), FolderId(folder), f.path, c.uid,
                             c.uid ? std::optional<uint32_t>(41) : std::nullopt}));
    }
    // The conversation follows in the same step.
    if (c.refs > 0) {
      const bool unread = std::find(c.after.begin(), c.after.end(), Flag::Seen) == c.after.end();
      EXPECT_EQ(store->get_conversation(ConversationId(conv))->unread_count, unread ? 1 : 0);
    }
    EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{action, true}}));
  }
  // No receiver: emitting is not an error.
  event::EventBus silent;
  EXPECT_NO_THROW(apply_flag(*store, silent, self, kA, {MessageId("m1")}, Flag::Seen, true, kNow));
}

TEST_F(LocalActions, QueueKeepsInsertionOrderWithinOneMillisecond) {
  std::vector<ActionId> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(enqueue(*store, kA, ActionType::Copy, {}, "{}", kNow));
  }
  std::vector<ActionId> listed;
  for (const auto& a : store->pending_actions()) listed.push_back(a.id);
  EXPECT_EQ(listed, ids);
}

// One mailbox's story: moves that overtake each other, undo, drafts whose
// upload never ran, and emptying folders.
TEST_F(LocalActions, MovesUndoDraftsAndEmptying) {
  add_conversation(*store, "c");
  add_message(*store, "m5", "inbox", 5, "c");
  add_message(*store, "m6", "inbox", 6, "c");
  const MsgRef inbox5{MessageId("m5"), FolderId("inbox"), "INBOX", 5, 41};
  const MsgRef inbox6{MessageId("m6"), FolderId("inbox"), "INBOX", 6, 41};

  // Archived, then deleted before the archive reached the server: the
  // archive keeps only m6, the delete moves m5 from where the server has it.
  const ActionId archive = move({"m5", "m6"}, SpecialUse::Archive);
  EXPECT_EQ(store->get_action(archive)->payload_json,
            (MovePayload{FolderId("archive"), "Archive"}).to_json());
  const ActionId trash = move({"m5"}, SpecialUse::Trash);
  EXPECT_EQ(target_of(archive).refs, (std::vector<MsgRef>{inbox6}));
  EXPECT_EQ(target_of(trash).refs, (std::vector<MsgRef>{inbox5}));
  EXPECT_EQ(message("m5").folder_id, FolderId("trash"));
  EXPECT_EQ(message("m5").uid, std::nullopt);
  // A second overtaking move of m6 alone deletes the archive row.
  const ActionId junk = move({"m6"}, SpecialUse::Junk);
  EXPECT_FALSE(store->get_action(archive));
  EXPECT_EQ(target_of(junk).refs, (std::vector<MsgRef>{inbox6}));
  drain();

  // Undo puts m5 back where the server has it, not in Archive.
  EXPECT_TRUE(undo_action(*store, events, self, trash));
  EXPECT_EQ(message("m5").folder_id, FolderId("inbox"));
  EXPECT_EQ(message("m5").uid, 5u);
  EXPECT_FALSE(store->get_action(trash));
  EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{trash, false}}));

  // A moved message moved again to its own folder still goes to the queue.
  const ActionId again = move({"m5"}, SpecialUse::Inbox);
  EXPECT_EQ(target_of(again).refs, (std::vector<MsgRef>{inbox5}));
  EXPECT_EQ(message("m5").uid, std::nullopt);
  EXPECT_TRUE(undo_action(*store, events, self, again));

  // Emptying Trash that holds a message a pending move brought there: the
  // move loses it and the expunge names its old place.
  add_message(*store, "m7", "inbox", 7, "c");
  const ActionId to_trash = move({"m7"}, SpecialUse::Trash);
  add_message(*store, "t1", "trash", 11, "c");
  add_message(*store, "t2", "trash", std::nullopt, "c");
  drain();
  auto expunge = apply_empty_folder(*store, events, self, kA, FolderId("trash"), kNow);
  ASSERT_TRUE(expunge);
  EXPECT_FALSE(store->get_action(to_trash));
  auto refs = target_of(*expunge).refs;
  std::sort(refs.begin(), refs.end(),
            [](const MsgRef& a, const MsgRef& b) { return a.message_id < b.message_id; });
  EXPECT_EQ(refs, (std::vector<MsgRef>{
                      {MessageId("m7"), FolderId("inbox"), "INBOX", 7, 41},
                      {MessageId("t1"), FolderId("trash"), "Trash", 11, 41},
                  }));
  EXPECT_EQ(store->count_messages_in_folder(kA, FolderId("trash")), 0);
  EXPECT_EQ(store->get_action(*expunge)->action_type, ActionType::Expunge);
  EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{*expunge, true}}));

  // A folder of local copies only: rows go, nothing is queued or emitted.
  add_message(*store, "local", "sent", std::nullopt, "c");
  EXPECT_EQ(apply_empty_folder(*store, events, self, kA, FolderId("sent"), kNow), std::nullopt);
  EXPECT_EQ(store->count_messages_in_folder(kA, FolderId("sent")), 0);
  EXPECT_TRUE(drain().empty());
}

TEST_F(LocalActions, DraftsWhoseUploadNeverRanAreRemovedWithIt) {
  add_conversation(*store, "c");
  add_message(*store, "d1", "drafts", std::nullopt, "c");
  add_message(*store, "d2", "drafts", std::nullopt, "c");
  add_message(*store, "keep", "inbox", 4, "c");
  auto upload = [&](const std::string& draft, std::optional<MsgRef> stale) {
    SendPayload p;
    p.envelope_from = "me@example.org";
    p.draft_message_id = MessageId(draft);
    p.stale_draft = std::move(stale);
    return enqueue(*store, kA, ActionType::AppendDraft, {}, p.to_json(), kNow);
  };
  // An unreadable upload payload names no draft and is passed over.
  enqueue(*store, kA, ActionType::AppendDraft, {}, "not json", kNow);
  const ActionId plain = upload("d1", std::nullopt);
  const MsgRef stale{MessageId("old"), FolderId("drafts"), "Drafts", 9, 41};
  const ActionId replacing = upload("d2", stale);
  drain();

  const auto kept = hard_delete_pending_drafts(
      *store, events, self, kA, {MessageId("d1"), MessageId("keep"), MessageId("d2")}, kNow);
  EXPECT_EQ(kept, (std::vector<MessageId>{MessageId("keep")}));
  EXPECT_THROW(message("d1"), CoreError);
  EXPECT_THROW(message("d2"), CoreError);
  EXPECT_FALSE(store->get_action(plain));
  EXPECT_FALSE(store->get_action(replacing));
  EXPECT_EQ(drain(), (std::vector<event::ActionApplied>{{plain, false}, {replacing, false}}));
  // The older server copy of d2 goes to Trash instead of coming back.
  std::vector<Action> moves;
  for (auto& a : store->pending_actions()) {
    if (a.action_type == ActionType::Move) moves.push_back(a);
  }
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(ActionTarget::read(moves[0].target_json).refs, (std::vector<MsgRef>{stale}));
  EXPECT_EQ(MovePayload::from_json(moves[0].payload_json),
            (MovePayload{FolderId("trash"), "Trash", true}));

  // An upload the outbox already took leaves its draft to the move.
  add_message(*store, "d3", "drafts", std::nullopt, "c");
  const ActionId taken = upload("d3", std::nullopt);
  ASSERT_TRUE(store->claim_pending_action(taken));
  EXPECT_EQ(hard_delete_pending_drafts(*store, events, self, kA, {MessageId("d3")}, kNow),
            (std::vector<MessageId>{MessageId("d3")}));
  EXPECT_EQ(message("d3").folder_id, FolderId("drafts"));
}

TEST_F(LocalActions, UndoRevertsOnlyPendingActions) {
  add_conversation(*store, "c");
  add_message(*store, "m", "inbox", 5, "c");
  const ActionId seen =
      apply_flag(*store, events, self, kA, {MessageId("m")}, Flag::Seen, true, kNow);
  // Read again meanwhile (by another client): undo still clears it.
  store->set_message_flags(MessageId("m"), {Flag::Seen, Flag::Seen});
  EXPECT_TRUE(undo_action(*store, events, self, seen));
  EXPECT_EQ(message("m").flags, std::vector<Flag>{});
  EXPECT_EQ(store->get_conversation(ConversationId("c"))->unread_count, 1);

  const ActionId in_flight = move({"m"}, SpecialUse::Archive);
  ASSERT_TRUE(store->claim_pending_action(in_flight));
  const ActionId done =
      apply_flag(*store, events, self, kA, {MessageId("m")}, Flag::Flagged, true, kNow);
  store->set_action_status(done, ActionStatus::Done, std::nullopt);
  drain();
  for (const ActionId& id : {in_flight, done, ActionId("unknown")}) {
    EXPECT_FALSE(undo_action(*store, events, self, id)) << id.text();
  }
  EXPECT_EQ(message("m").folder_id, FolderId("archive"));
  EXPECT_EQ(message("m").flags, std::vector<Flag>{Flag::Flagged});
  EXPECT_TRUE(drain().empty());
}

// Archiving or marking spam puts a conversation away once none of its mail
// is left in a folder of its own kind: the time is kept, and the person's
// reply in Sent, older than that, no longer lists it. The undo forgets the
// time. A delete keeps none (its own rule holds), nor does a move that
// leaves mail in the inbox.
TEST_F(LocalActions, ArchiveAndSpamKeepWhenTheConversationWasPutAway) {
  add_conversation(*store, "c");
  add_message(*store, "m1", "inbox", 1, "c");
  add_message(*store, "m2", "inbox", 2, "c");
  const auto reply = add_message(*store, "s1", "sent", 3, "c");
  // After the mail, before the move.
  store->with_conn(
      [](store::Conn& c) { c.execute("UPDATE messages SET date = date + 60000 WHERE id = 's1'"); });
  ASSERT_LT(*reply.date + 60'000, kNow);
  // (put away at, or 0; listed in the list of every account)
  const auto state = [&] {
    return store->with_conn([](store::Conn& c) {
      return c.query_one(
          "SELECT IFNULL(put_away_at, 0), in_visible_folder FROM conversations WHERE id = 'c'",
          [](const store::Row& r) {
            return std::pair{r.i64_at(0), r.i64_at(1)};
          });
    });
  };
  using State = std::optional<std::pair<int64_t, int64_t>>;
  struct Case {
    std::vector<std::string> ids;
    SpecialUse to;
    State after;
  } cases[] = {
      {{"m1"}, SpecialUse::Archive, std::pair{0, 1}},
      {{"m1", "m2"}, SpecialUse::Archive, std::pair{kNow, 0}},
      {{"m1", "m2"}, SpecialUse::Junk, std::pair{kNow, 0}},
      {{"m1", "m2"}, SpecialUse::Trash, std::pair{0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids) + " to " + std::to_string(int(c.to)));
    const ActionId id = move(c.ids, c.to);
    EXPECT_EQ(state(), c.after);
    EXPECT_TRUE(undo_action(*store, events, self, id));
    EXPECT_EQ(state(), (State{std::pair{0, 1}}));
  }
}

TEST_F(LocalActions, MissingTargetFolderChangesNothing) {
  store->with_conn([](store::Conn& c) { c.execute("DELETE FROM folders WHERE id = 'junk'"); });
  add_message(*store, "m", "inbox", 5);
  try {
    move({"m"}, SpecialUse::Junk);
    ADD_FAILURE() << "moved";
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "invalid argument: no folder with special-use Junk");
  }
  EXPECT_EQ(message("m").uid, 5u);
  EXPECT_TRUE(store->pending_actions().empty());
  EXPECT_TRUE(drain().empty());
}

TEST_F(LocalActions, MuteRewritesMutedAddresses) {
  add_conversation(*store, "c");
  store->upsert_identity_address(
      IdentityAddress{IdentityId("I-c"), "old@example.org", "Old", 1, 1, 1});
  set_mute(*store, ConversationId("c"), true);
  EXPECT_TRUE(store->is_conversation_muted(ConversationId("c")));
  EXPECT_EQ(store->get_settings().muted_addresses, std::vector<std::string>{"old@example.org"});
  set_mute(*store, ConversationId("c"), false);
  EXPECT_TRUE(store->get_settings().muted_addresses.empty());
  // An unknown conversation still rewrites the list.
  set_mute(*store, ConversationId("none"), true);
  set_pin(*store, ConversationId("c"), true);
  set_pin(*store, ConversationId("c"), true);
  EXPECT_TRUE(store->get_conversation(ConversationId("c"))->pinned);
  EXPECT_TRUE(store->pending_actions().empty());
}

}  // namespace
}  // namespace ostrakon::actions
