// Replay of local actions against a real Dovecot: the server state is read
// back after each run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "actions/local.h"
#include "actions/process.h"
#include "sync/initial.h"
#include "sync/sync_context.h"
#include "testing/counting_transport.h"
#include "testing/store_fixture.h"
#include "tests/actions/support/replay_fixture.h"

namespace ostrakon::actions::test {
namespace {

const AccountId kA("A");
constexpr int64_t kNow = 1'700'000'000'000;

std::vector<MessageId> ids(std::initializer_list<const char*> list) {
  std::vector<MessageId> out;
  for (const char* s : list) out.emplace_back(s);
  return out;
}

std::vector<event::ActionApplied> applied_events(const std::vector<event::CoreEvent>& events) {
  std::vector<event::ActionApplied> out;
  for (const auto& e : events) {
    if (auto* a = std::get_if<event::ActionApplied>(&e)) out.push_back(*a);
  }
  return out;
}

using Flags = std::vector<Flag>;

TEST_F(ReplayPeer, EveryTypeReachesTheServer) {
  for (const char* id : {"i1", "i2", "i3", "i4", "i5", "i6"}) deliver(id, "INBOX");
  deliver("t1", "Trash");
  server_->add_flags("INBOX", 2, "\\Seen");
  server_->add_flags("INBOX", 4, "\\Flagged");
  store->set_message_flags(MessageId("i2"), {Flag::Seen});
  store->set_message_flags(MessageId("i4"), {Flag::Flagged});

  std::vector<ActionId> queued = {
      apply_flag(*store, events, self, kA, ids({"i1"}), Flag::Seen, true, kNow),
      apply_flag(*store, events, self, kA, ids({"i2"}), Flag::Seen, false, kNow),
      apply_flag(*store, events, self, kA, ids({"i3"}), Flag::Flagged, true, kNow),
      apply_flag(*store, events, self, kA, ids({"i4"}), Flag::Flagged, false, kNow),
      apply_move_to_special(*store, events, self, kA, ids({"i5"}), SpecialUse::Archive, kNow),
      *apply_empty_folder(*store, events, self, kA, FolderId("trash"), kNow),
      apply_move_to_special(*store, events, self, kA, ids({"i6"}), SpecialUse::Trash, kNow),
  };
  drain();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  spdlog::default_logger()->sinks().push_back(sink);

  auto c = client();
  c.connect();
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(7u, 0u));

  spdlog::default_logger()->sinks().pop_back();
  const auto log = sink->last_formatted();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) {
                           return l.find("queue: применено к серверу 7, не удалось 0") !=
                                  std::string::npos;
                         }),
            log.end());
  std::vector<event::ActionApplied> expected;
  for (const auto& id : queued) {
    expected.push_back({id, true});
    EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done) << id.text();
  }
  EXPECT_EQ(applied_events(drain()), expected);
  EXPECT_EQ(server_flags("INBOX"),
            (std::map<uint32_t, Flags>{{1, {Flag::Seen}}, {2, {}}, {3, {Flag::Flagged}}, {4, {}}}));
  EXPECT_EQ(server_->uids("Archive").size(), 1u);
  EXPECT_EQ(server_->uids("Trash").size(), 1u);  // i6 in, t1 expunged
}

// A move stays the undo's while the list offers it, whatever pass comes
// first; a flag change made with it is replayed at once.
TEST_F(ReplayPeer, AMoveWaitsOutItsUndoWindowAndTheUndoInsideItWins) {
  deliver("kept", "INBOX");
  deliver("moved", "INBOX");
  deliver("read", "INBOX");
  const ActionId undone =
      apply_move_to_special(*store, events, self, kA, ids({"kept"}), SpecialUse::Trash, kNow);
  const ActionId moved =
      apply_move_to_special(*store, events, self, kA, ids({"moved"}), SpecialUse::Trash, kNow);
  const ActionId seen = apply_flag(*store, events, self, kA, ids({"read"}), Flag::Seen, true, kNow);
  auto c = client();
  c.connect();
  const int64_t free_at = undo_hold_ends(kNow);
  EXPECT_GE(free_at, kNow + kUndoWindowMs);
  EXPECT_EQ(process_queue(c, *store, events, kA, kNow + kUndoWindowMs - 1), std::make_pair(1u, 0u));
  EXPECT_EQ(store->get_action(seen)->status, ActionStatus::Done);
  EXPECT_EQ(process_queue(c, *store, events, kA, free_at - 1), std::make_pair(0u, 0u));
  for (const auto& id : {undone, moved}) {
    const auto row = store->get_action(id);
    EXPECT_EQ(row->status, ActionStatus::Pending);
    EXPECT_EQ(row->attempts, 0);
  }
  EXPECT_TRUE(undo_action(*store, events, self, undone));
  EXPECT_EQ(server_->uids("Trash").size(), 0u);

  EXPECT_EQ(process_queue(c, *store, events, kA, free_at), std::make_pair(1u, 0u));
  EXPECT_EQ(store->get_action(moved)->status, ActionStatus::Done);
  EXPECT_EQ(server_->uids("Trash").size(), 1u);
  EXPECT_EQ(server_->uids("INBOX").size(), 2u);
}

// Read, then moved before either was replayed: the flag change comes up
// first, when the moved row has no UID yet; the move then gives it one, and
// the change lands on the moved copy in the same run instead of a pass later.
TEST_F(ReplayPeer, FlagFollowsAMessageMovedAfterItInTheSameRun) {
  deliver("m", "INBOX");
  deliver("other", "INBOX");
  const ActionId seen = apply_flag(*store, events, self, kA, ids({"m"}), Flag::Seen, true, kNow);
  const ActionId later =
      apply_flag(*store, events, self, kA, ids({"m"}), Flag::Flagged, true, kNow);
  apply_move_to_special(*store, events, self, kA, ids({"m"}), SpecialUse::Archive, kNow);
  // Another message's change held back by nothing: untouched by the retry.
  const ActionId unrelated =
      apply_flag(*store, events, self, kA, ids({"other"}), Flag::Flagged, true, kNow);
  auto c = client();
  c.connect();
  EXPECT_EQ(process_queue(c, *store, events, kA, undo_hold_ends(kNow)), std::make_pair(4u, 0u));
  for (const auto& id : {seen, later, unrelated}) {
    EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done) << id.text();
    EXPECT_EQ(store->get_action(id)->attempts, 0) << id.text();
  }
  const uint32_t archived = server_->uids("Archive").at(0);
  EXPECT_EQ(store->get_message(MessageId("m")).uid, archived);
  Flags got = server_flags("Archive").at(archived), want = {Flag::Seen, Flag::Flagged};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// The move is still held for its undo: the flag change waits for it, and is
// not tried again at the end of the run.
TEST_F(ReplayPeer, FlagOfAMessageWhoseMoveIsHeldWaitsForTheMove) {
  deliver("m", "INBOX");
  const ActionId seen = apply_flag(*store, events, self, kA, ids({"m"}), Flag::Seen, true, kNow);
  apply_move_to_special(*store, events, self, kA, ids({"m"}), SpecialUse::Archive, kNow);
  auto c = client();
  c.connect();
  EXPECT_EQ(process_queue(c, *store, events, kA, kNow), std::make_pair(0u, 0u));
  auto row = store->get_action(seen);
  EXPECT_EQ(row->status, ActionStatus::Pending);
  EXPECT_EQ(row->attempts, 0);
  EXPECT_TRUE(server_->uids("Archive").empty());
}

// One change of several messages, one of them moved and not yet on the
// server there: the others get the flag at once, the moved one once it has
// its UID, and a later change of the others is not undone by that.
TEST_F(ReplayPeer, FlagOfSeveralWaitsOnlyForTheMovedOne) {
  const uint32_t stays = deliver("stays", "INBOX").uid.value();
  deliver("moved", "INBOX");
  apply_move_to_special(*store, events, self, kA, ids({"moved"}), SpecialUse::Archive, kNow);
  const ActionId both =
      apply_flag(*store, events, self, kA, ids({"stays", "moved"}), Flag::Flagged, true, kNow);
  auto c = client();
  c.connect();
  // The move is still held for its undo.
  EXPECT_EQ(process_queue(c, *store, events, kA, kNow), std::make_pair(0u, 0u));
  EXPECT_EQ(server_flags("INBOX"),
            (std::map<uint32_t, Flags>{{stays, {Flag::Flagged}}, {stays + 1, {}}}));
  EXPECT_EQ(store->get_action(both)->status, ActionStatus::Pending);
  apply_flag(*store, events, self, kA, ids({"stays"}), Flag::Flagged, false, kNow);

  EXPECT_EQ(process_queue(c, *store, events, kA, undo_hold_ends(kNow)), std::make_pair(3u, 0u));
  EXPECT_EQ(server_flags("INBOX"), (std::map<uint32_t, Flags>{{stays, {}}}));
  const uint32_t archived = server_->uids("Archive").at(0);
  EXPECT_EQ(server_flags("Archive"), (std::map<uint32_t, Flags>{{archived, {Flag::Flagged}}}));
  EXPECT_TRUE(store->pending_actions().empty());
}

// Read, moved, unread again: the first change waits for the moved row's UID,
// and the newer one waits behind it instead of landing first.
TEST_F(ReplayPeer, FlagChangesOfAMovedMessageLandInTheirOrder) {
  deliver("m", "INBOX");
  apply_flag(*store, events, self, kA, ids({"m"}), Flag::Seen, true, kNow);
  apply_move_to_special(*store, events, self, kA, ids({"m"}), SpecialUse::Archive, kNow);
  apply_flag(*store, events, self, kA, ids({"m"}), Flag::Seen, false, kNow);
  auto c = client();
  c.connect();
  for (int pass = 0; pass < 3; ++pass) process_queue(c, *store, events, kA);
  EXPECT_EQ(server_flags("Archive"),
            (std::map<uint32_t, Flags>{{server_->uids("Archive").at(0), {}}}));
  EXPECT_TRUE(store->pending_actions().empty());
}

// A change waiting behind a moved message holds back the changes made after
// it to its other messages too.
TEST_F(ReplayPeer, AChangeLeftBehindHoldsBackNewerChangesOfItsOtherMessages) {
  deliver("x", "INBOX");
  deliver("y", "INBOX");
  apply_move_to_special(*store, events, self, kA, ids({"y"}), SpecialUse::Archive, kNow);
  apply_flag(*store, events, self, kA, ids({"y"}), Flag::Flagged, true, kNow);
  apply_flag(*store, events, self, kA, ids({"x", "y"}), Flag::Flagged, false, kNow);
  apply_flag(*store, events, self, kA, ids({"x"}), Flag::Flagged, true, kNow);
  auto c = client();
  c.connect();
  process_queue(c, *store, events, kA, kNow);  // the move is held for its undo
  for (int pass = 0; pass < 2; ++pass) process_queue(c, *store, events, kA, undo_hold_ends(kNow));
  const uint32_t x = server_->uids("INBOX").at(0), y = server_->uids("Archive").at(0);
  EXPECT_EQ(server_flags("INBOX"), (std::map<uint32_t, Flags>{{x, {Flag::Flagged}}}));
  EXPECT_EQ(server_flags("Archive"), (std::map<uint32_t, Flags>{{y, {}}}));
  EXPECT_TRUE(store->pending_actions().empty());
}

// Sent to Junk and back before the replay: the move goes from INBOX into
// INBOX, and a sync in between matched the row to the copy the move takes
// away. The row must end with the copy's new UID, or a flag change is sent
// to a UID that no longer exists.
TEST_F(ReplayPeer, MoveBackBeforeTheReplayLeavesTheRowOnTheNewCopy) {
  const uint32_t old_uid = deliver("m", "INBOX").uid.value();
  apply_move_to_special(*store, events, self, kA, ids({"m"}), SpecialUse::Junk, kNow);
  apply_move_to_special(*store, events, self, kA, ids({"m"}), SpecialUse::Inbox, kNow);
  store->set_message_uid(MessageId("m"), old_uid);  // what the sync of INBOX filed
  auto c = client();
  c.connect();
  EXPECT_EQ(process_queue(c, *store, events, kA, undo_hold_ends(kNow)), std::make_pair(1u, 0u));
  const uint32_t now_uid = server_->uids("INBOX").at(0);
  ASSERT_NE(now_uid, old_uid);
  EXPECT_EQ(store->get_message(MessageId("m")).uid, now_uid);
  apply_flag(*store, events, self, kA, ids({"m"}), Flag::Flagged, true, kNow);
  process_queue(c, *store, events, kA, undo_hold_ends(kNow));
  EXPECT_EQ(server_flags("INBOX"), (std::map<uint32_t, Flags>{{now_uid, {Flag::Flagged}}}));
}

// A move from two folders: the first folder's new UIDs are on their rows
// before the second folder is selected, and the last folder's come in with
// the action's done status.
TEST_F(ReplayPeer, MoveFromTwoFoldersGivesEachRowItsNewUid) {
  deliver("i", "INBOX");
  deliver("j", "Junk");
  apply_move_to_special(*store, events, self, kA, ids({"i", "j"}), SpecialUse::Archive, kNow);
  auto c = client();
  c.connect();
  testing::CountingTransport counting(c);
  std::optional<std::optional<uint32_t>> first_uid_at_second_select;
  counting.before = [&](const std::string& call, size_t) {
    if (call == "select Junk") first_uid_at_second_select = store->get_message(MessageId("i")).uid;
  };
  EXPECT_EQ(process_queue(counting, *store, events, kA, undo_hold_ends(kNow)),
            std::make_pair(1u, 0u));
  const auto archived = server_->uids("Archive");
  ASSERT_EQ(archived.size(), 2u);
  ASSERT_TRUE(first_uid_at_second_select.has_value());
  EXPECT_EQ(*first_uid_at_second_select, archived[0]);
  EXPECT_EQ(store->get_message(MessageId("i")).uid, archived[0]);
  EXPECT_EQ(store->get_message(MessageId("j")).uid, archived[1]);
  EXPECT_TRUE(store->pending_actions().empty());
}

TEST_F(ReplayPeer, MoveIntoItsOwnFolderReplays) {
  const uint32_t uid = deliver("a", "Archive").uid.value();
  apply_move_to_special(*store, events, self, kA, ids({"a"}), SpecialUse::Archive, kNow);
  auto c = client();
  c.connect();
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(1u, 0u));
  const auto now = server_->uids("Archive");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_GT(now[0], uid);
}

TEST_F(ReplayPeer, FifthFailureFailsTheMoveAndPutsTheRowBack) {
  const uint32_t uid = deliver("m", "INBOX").uid.value();
  // An Archive the server does not have.
  store->with_conn([](store::Conn& conn) {
    conn.execute("UPDATE folders SET path = 'Missing' WHERE id = 'archive'");
  });
  const ActionId move =
      apply_move_to_special(*store, events, self, kA, ids({"m"}), SpecialUse::Archive, kNow);
  drain();
  auto c = client();
  c.connect();
  for (int run = 1; run <= 4; ++run) {
    EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(0u, 0u));
    auto row = store->get_action(move);
    EXPECT_EQ(row->status, ActionStatus::Pending) << run;
    EXPECT_EQ(row->attempts, run);
    EXPECT_TRUE(row->last_error.has_value());
    EXPECT_TRUE(drain().empty());
  }
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(0u, 1u));
  auto row = store->get_action(move);
  EXPECT_EQ(row->status, ActionStatus::Failed);
  ASSERT_TRUE(row->last_error.has_value());
  EXPECT_EQ(drain(), (std::vector<event::CoreEvent>{
                         event::ActionApplied{move, false},
                         event::Error{"Действие не выполнено после 5 попыток: " + *row->last_error},
                     }));
  const Message m = store->get_message(MessageId("m"));
  EXPECT_EQ(m.folder_id, FolderId("inbox"));
  EXPECT_EQ(m.uid, uid);
  EXPECT_EQ(server_->uids("INBOX"), std::vector<uint32_t>{uid});
}

TEST_F(ReplayPeer, WhatNeedsNoServerMakesNoTraffic) {
  deliver("gone", "INBOX");
  testing::add_message(*store, "local", "inbox", std::nullopt, "c");
  const ActionId waiting =
      apply_move_to_special(*store, events, self, kA, ids({"local"}), SpecialUse::Archive, kNow);
  const ActionId vanished =
      apply_flag(*store, events, self, kA, ids({"gone"}), Flag::Seen, true, kNow);
  store->delete_message(MessageId("gone"));
  const ActionId no_refs = enqueue(*store, kA, ActionType::MarkSeen, {}, "{}", kNow);
  const ActionId copy = enqueue(*store, kA, ActionType::Copy, {}, "{}", kNow);
  const ActionId send = enqueue(*store, kA, ActionType::Send, {}, "{}", kNow);
  const ActionId upload = enqueue(*store, kA, ActionType::AppendDraft, {}, "{}", kNow);
  Account b = store->get_account(kA);
  b.id = AccountId("B");
  b.email = "bob@example.org";
  store->upsert_account(b);
  const ActionId other = enqueue(*store, b.id, ActionType::Copy, {}, "{}", kNow);
  drain();

  auto c = client();
  c.connect();
  testing::CountingTransport counting(c);
  EXPECT_EQ(process_queue(counting, *store, events, kA), std::make_pair(3u, 0u));
  EXPECT_TRUE(counting.calls.empty()) << counting.calls.front();
  EXPECT_EQ(applied_events(drain()),
            (std::vector<event::ActionApplied>{{vanished, true}, {no_refs, true}, {copy, true}}));
  for (const auto& id : {waiting, send, upload, other}) {
    auto row = store->get_action(id);
    EXPECT_EQ(row->status, ActionStatus::Pending) << id.text();
    // A move of what the server cannot be asked for counts its passes, so it
    // fails visibly after the fifth instead of waiting for ever.
    EXPECT_EQ(row->attempts, id == waiting ? 1 : 0) << id.text();
  }
}

// Deleted, replayed, restored before any sync: the restore knows only that
// the message is in Trash. Its row takes the UID the server gave it
// (COPYUID); without that UID the message is found in Trash by Message-ID.
TEST_F(ReplayPeer, MoveAfterAReplayedMoveBeforeTheSyncReachesTheServer) {
  for (bool uid_known : {true, false}) {
    SCOPED_TRACE(uid_known ? "UID from the move" : "found by Message-ID");
    server_->clear();
    const std::string id = uid_known ? "known" : "searched";
    // Filed with its Message-ID, as a sync files it.
    server_->deliver("INBOX", "From: a@example.org\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
                                  "@test.example>\r\n\r\nText\r\n");
    testing::add_message(*store, id, "inbox", server_->uids("INBOX").back(), "c");
    store->with_conn([&](store::Conn& conn) {
      conn.execute("UPDATE messages SET message_id_header = ?1 WHERE id = ?2",
                   "<" + id + "@test.example>", id);
    });
    const MessageId m(id);
    apply_move_to_special(*store, events, self, kA, {m}, SpecialUse::Trash, kNow);
    auto c = client();
    c.connect();
    EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(1u, 0u));
    ASSERT_EQ(server_->uids("Trash").size(), 1u);
    EXPECT_EQ(store->get_message(m).uid, server_->uids("Trash").at(0));
    if (!uid_known) store->set_message_uid(m, std::nullopt);

    apply_move_to_special(*store, events, self, kA, {m}, SpecialUse::Inbox, kNow);
    EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(1u, 0u));
    EXPECT_TRUE(server_->uids("Trash").empty());
    ASSERT_EQ(server_->uids("INBOX").size(), 1u);
    const Message row = store->get_message(m);
    EXPECT_EQ(row.folder_id, FolderId("inbox"));
    EXPECT_EQ(row.uid, server_->uids("INBOX").at(0));
    EXPECT_TRUE(store->pending_actions().empty());
  }
}

// A move whose message is nowhere to be found fails after five passes, with
// the usual event, instead of staying pending unseen.
TEST_F(ReplayPeer, MoveOfAMessageNotFoundFailsAfterFivePasses) {
  deliver("m", "INBOX");
  const MessageId m("m");
  apply_move_to_special(*store, events, self, kA, {m}, SpecialUse::Trash, kNow);
  auto c = client();
  c.connect();
  process_queue(c, *store, events, kA);
  store->set_message_uid(m, std::nullopt);
  server_->expunge("Trash", "1:*");  // another client emptied Trash meanwhile
  const ActionId restore =
      apply_move_to_special(*store, events, self, kA, {m}, SpecialUse::Inbox, kNow);
  drain();
  for (int pass = 1; pass <= 4; ++pass) process_queue(c, *store, events, kA);
  EXPECT_EQ(store->get_action(restore)->attempts, 4);
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(0u, 1u));
  const auto row = store->get_action(restore);
  EXPECT_EQ(row->status, ActionStatus::Failed);
  EXPECT_EQ(row->last_error, "invalid argument: replay: message m not found in \"Trash\"");
  EXPECT_EQ(drain(), (std::vector<event::CoreEvent>{
                         event::ActionApplied{restore, false},
                         event::Error{"Действие не выполнено после 5 попыток: " + *row->last_error},
                     }));
}

// Emptying takes what the folder's last sync saw on the server, the older
// mail the local window left out included, and nothing that arrived since.
TEST_F(ReplayPeer, EmptyingTakesOlderServerMailButNotLaterMail) {
  for (int i = 0; i < 4; ++i) server_->deliver("Trash", testing::make_message("old"));
  for (int i = 0; i < 2; ++i) server_->deliver("Junk", testing::make_message("spam"));
  sync::SyncContext engine;
  engine.store = store;
  engine.self = self;
  auto c = client();
  c.connect();
  // Windows of two messages and of none.
  for (auto [folder, window] : {std::pair{"trash", 2u}, std::pair{"junk", 0u}}) {
    sync::initial_sync(engine, c, kA, store->get_folder(FolderId(folder)),
                       imap::SelectMode::plain(), window, kNow);
  }
  ASSERT_EQ(store->list_folder_messages(kA, FolderId("trash")).size(), 2u);
  ASSERT_TRUE(store->list_folder_messages(kA, FolderId("junk")).empty());
  server_->deliver("Trash", testing::make_message("late"));
  server_->deliver("Junk", testing::make_message("late"));
  const std::vector<uint32_t> late_trash{server_->uids("Trash").back()};
  const std::vector<uint32_t> late_junk{server_->uids("Junk").back()};

  ASSERT_TRUE(apply_empty_folder(*store, events, self, kA, FolderId("trash"), kNow));
  EXPECT_TRUE(store->list_folder_messages(kA, FolderId("trash")).empty());
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(1u, 0u));
  EXPECT_EQ(server_->uids("Trash"), late_trash);
  // With no local row the server still holds what the user emptied.
  ASSERT_TRUE(apply_empty_folder(*store, events, self, kA, FolderId("junk"), kNow));
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(1u, 0u));
  EXPECT_EQ(server_->uids("Junk"), late_junk);
}

// A mailbox deleted and created again on the server reuses UIDs for other
// mail: nothing queued against the old one may touch it.
TEST_F(ReplayPeer, RecreatedMailboxIsNeverActedOn) {
  for (bool folder_row_updated : {false, true}) {
    SCOPED_TRACE(folder_row_updated ? "folder row already updated" : "folder row as it was");
    const std::string tag = folder_row_updated ? "b" : "a";
    const std::string box = "Work" + tag;
    server_->doveadm({"mailbox", "create", "-u", server_->user(), box});
    Folder work;
    work.id = FolderId("work" + tag);
    work.account_id = kA;
    work.path = work.name = box;
    store->upsert_folder(work);
    record_folder_status();
    for (int i = 1; i <= 3; ++i) deliver(tag + std::to_string(i), box);
    const uint32_t old_validity = *store->get_folder(work.id).uidvalidity;

    const ActionId flag =
        apply_flag(*store, events, self, kA, {MessageId(tag + "1")}, Flag::Flagged, true, kNow);
    const ActionId move = apply_move_to_special(*store, events, self, kA, {MessageId(tag + "2")},
                                                SpecialUse::Archive, kNow);
    const ActionId expunge = enqueue(*store, kA, ActionType::Expunge,
                                     capture_refs(*store, {MessageId(tag + "3")}), "{}", kNow);

    server_->doveadm({"mailbox", "delete", "-u", server_->user(), box});
    server_->doveadm({"mailbox", "create", "-u", server_->user(), box});
    for (int i = 1; i <= 3; ++i) server_->deliver(box, testing::make_message("new"));
    if (folder_row_updated) record_folder_status();
    auto c = client();
    c.connect();
    const uint32_t new_validity = c.select(box, imap::SelectMode::plain()).uidvalidity;
    ASSERT_NE(new_validity, old_validity);
    drain();

    EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(0u, 2u));
    EXPECT_EQ(server_->uids(box), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(server_flags(box), (std::map<uint32_t, Flags>{{1, {}}, {2, {}}, {3, {}}}));
    EXPECT_TRUE(server_->uids("Archive").empty());
    auto row = store->get_action(flag);
    EXPECT_EQ(row->status, ActionStatus::Pending);
    EXPECT_EQ(row->attempts, 0);
    const std::string refused = "invalid argument: replay: \"" + box + "\" changed UIDVALIDITY (" +
                                std::to_string(old_validity) + " → " +
                                std::to_string(new_validity) + "); not applied";
    for (const auto& id : {move, expunge}) {
      row = store->get_action(id);
      EXPECT_EQ(row->status, ActionStatus::Failed);
      EXPECT_EQ(row->last_error, refused);
    }
    EXPECT_EQ(applied_events(drain()),
              (std::vector<event::ActionApplied>{{move, false}, {expunge, false}}));
    store->cancel_pending_action(flag);
    server_->doveadm({"mailbox", "delete", "-u", server_->user(), box});
  }
}

// The replaying process dies mid-run; the next start recovers its in-flight
// row and the repeated commands leave every message where it belongs once.
TEST_F(ReplayPeer, KilledReplayCompletesAfterRecovery) {
  struct Case {
    const char* name;
    bool after;   // kill once the server answered call `call`, else before it
    size_t call;  // counting the connect as the first
  } cases[] = {{"after the 7th answer", true, 7}, {"between claim and command", false, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    server_->clear();
    store.reset();
    store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "alice@example.org");
    testing::add_conversation(*store, "c");
    record_folder_status();
    for (int i = 0; i < 10; ++i) {
      const std::string m = "mv" + std::to_string(i), f = "fl" + std::to_string(i);
      deliver(m, "INBOX");
      deliver(f, "INBOX");
      apply_move_to_special(*store, events, self, kA, {MessageId(m)}, SpecialUse::Archive, kNow);
      apply_flag(*store, events, self, kA, {MessageId(f)}, Flag::Flagged, true, kNow);
    }
    store.reset();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto s = store::Store::open((dir / "ostrakon.sqlite3").string());
      auto c = client();
      testing::CountingTransport counting(c);
      auto kill_at = [&k](const std::string&, size_t n) {
        if (n == k.call) raise(SIGKILL);
      };
      (k.after ? counting.after : counting.before) = kill_at;
      counting.connect();
      event::EventBus bus;
      process_queue(counting, *s, bus, kA);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);

    store = store::Store::open((dir / "ostrakon.sqlite3").string());
    EXPECT_EQ(store->reset_interrupted_actions().size(), 1u);
    auto c = client();
    c.connect();
    process_queue(c, *store, events, kA);

    EXPECT_EQ(server_->uids("Archive").size(), 10u);
    const auto inbox = server_flags("INBOX");
    EXPECT_EQ(inbox.size(), 10u);
    for (const auto& [uid, flags] : inbox) EXPECT_EQ(flags, Flags{Flag::Flagged}) << uid;
    EXPECT_TRUE(store->pending_actions().empty());
    EXPECT_TRUE(store->reset_interrupted_actions().empty());
  }
}

// A server announcing neither MOVE nor UIDPLUS, as Courier's without
// UIDPLUS: the commands it receives are kept.
class ReplayWithoutMove : public ReplayPeer {
 protected:
  static void SetUpTestSuite() {
    start_server({.capabilities = "IMAP4rev1 IDLE", .record_commands = true});
  }

  static size_t count_of(const std::string& prefix) {
    const auto all = server_->commands_received();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

// Copied once, the originals flagged: while another client's message is
// marked for deletion in the same folder, they wait for a later pass, and
// go once it is no longer marked; that message stays.
TEST_F(ReplayWithoutMove, MovesCopyOnceAndOriginalsGoOnlyWhenNothingElseIsMarked) {
  std::vector<uint32_t> inbox;
  for (const char* id : {"i1", "i2", "i3"}) inbox.push_back(*deliver(id, "INBOX").uid);
  server_->add_flags("INBOX", inbox[2], "\\Deleted");
  const auto move =
      apply_move_to_special(*store, events, self, kA, ids({"i1", "i2"}), SpecialUse::Archive, kNow);
  drain();
  const size_t copies = count_of("UID COPY"), expunges = count_of("EXPUNGE");

  const auto pass = [&] {
    auto c = client();
    c.connect();
    return process_queue(c, *store, events, kA);
  };
  EXPECT_EQ(pass(), std::make_pair(1u, 0u));
  EXPECT_EQ(store->get_action(move)->status, ActionStatus::Done);
  EXPECT_EQ(count_of("UID MOVE"), 0u);
  EXPECT_EQ(count_of("UID COPY") - copies, 1u);
  const auto archived = server_->uids("Archive");
  ASSERT_EQ(archived.size(), 2u);
  // The copies' UIDs, from COPYUID, are the rows' before any sync.
  EXPECT_EQ(store->get_message(MessageId("i1")).uid, archived[0]);
  EXPECT_EQ(store->get_message(MessageId("i2")).uid, archived[1]);
  EXPECT_EQ(server_->uids("INBOX"), inbox);
  ASSERT_EQ(store->pending_actions().size(), 1u);

  EXPECT_EQ(pass(), std::make_pair(0u, 0u));  // still marked: nothing expunged
  EXPECT_EQ(count_of("EXPUNGE"), expunges);
  EXPECT_EQ(server_->uids("INBOX"), inbox);

  server_->remove_flags("INBOX", inbox[2], "\\Deleted");
  EXPECT_EQ(pass(), std::make_pair(1u, 0u));
  EXPECT_EQ(server_->uids("INBOX"), std::vector<uint32_t>{inbox[2]});
  EXPECT_EQ(server_->uids("Archive"), archived);
  EXPECT_EQ(count_of("UID COPY") - copies, 1u);
  EXPECT_TRUE(store->pending_actions().empty());
}

// Copies the first UID of a move and names the rest refused, as the client
// does when a later COPY of a long set is refused.
class RefusedAfterTheFirstCopy : public testing::CountingTransport {
 public:
  explicit RefusedAfterTheFirstCopy(imap::ImapClient& client)
      : CountingTransport(client), client_(client) {}
  imap::MoveOutcome move_messages(const std::vector<uint32_t>& uids,
                                  const std::string& dest) override {
    auto out = client_.move_messages({uids.front()}, dest);
    out.not_moved.assign(uids.begin() + 1, uids.end());
    if (!out.not_moved.empty()) {
      out.failure = CoreError::invalid_argument("imap-no: [OVERQUOTA] full");
    }
    return out;
  }

 private:
  imap::ImapClient& client_;
};

// The copies a refused move made stand: its next attempt moves only the
// rest, and nothing reaches the destination twice.
TEST_F(ReplayWithoutMove, AMoveRefusedPartWayCopiesOnlyTheRestAtItsRetry) {
  deliver("i1", "INBOX");
  const uint32_t second = *deliver("i2", "INBOX").uid;
  const auto move =
      apply_move_to_special(*store, events, self, kA, ids({"i1", "i2"}), SpecialUse::Archive, kNow);
  drain();
  {
    auto c = client();
    c.connect();
    RefusedAfterTheFirstCopy refusing(c);
    EXPECT_EQ(process_queue(refusing, *store, events, kA), std::make_pair(0u, 0u));
  }
  const auto row = store->get_action(move);
  EXPECT_EQ(row->status, ActionStatus::Pending);
  EXPECT_EQ(row->attempts, 1);
  const auto rest = ActionTarget::from_json(row->target_json);
  ASSERT_EQ(rest.refs.size(), 1u);
  EXPECT_EQ(rest.refs[0].message_id, MessageId("i2"));
  EXPECT_EQ(server_->uids("INBOX"), std::vector<uint32_t>{second});

  auto c = client();
  c.connect();
  EXPECT_EQ(process_queue(c, *store, events, kA), std::make_pair(1u, 0u));
  EXPECT_TRUE(server_->uids("INBOX").empty());
  EXPECT_EQ(server_->uids("Archive").size(), 2u);
  EXPECT_TRUE(store->pending_actions().empty());
}

}  // namespace
}  // namespace ostrakon::actions::test
