// The folder walk of a pass against a real Dovecot: folder merge, new
// folders synced in the same pass, the forced backfill, the flag reconcile
// gate, folders that vanish or cannot be selected, and a session lost while
// prefetching bodies.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/client.h"
#include "sync/sync_context.h"
#include "testing/dovecot.h"
#include "testing/faulty_transport.h"
#include "testing/log_capture.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::sync {
namespace {

using testing::Dovecot;
using testing::FaultyTransport;
using Op = FaultyTransport::Op;

const AccountId kAccount("A");
constexpr int64_t kNow = 1'800'000'000'000;

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Dovecot>();
    engine.store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@home.org");
    engine.self = identity::SelfSet{{"me@home.org"}};
    engine.attachments_dir = dir.path() / "attachments";
    client.host = "127.0.0.1";
    client.port = server->tls_port();
    client.login = server->user();
    client.password = server->password();
    client.pinned_cert_sha256 = server->self_signed_sha256();
    events = std::make_unique<event::Receiver>(engine.events.subscribe());
  }

  std::vector<event::CoreEvent> drain() {
    std::vector<event::CoreEvent> out;
    while (auto r = events->try_recv())
      if (auto* e = std::get_if<event::CoreEvent>(&*r)) out.push_back(*e);
    return out;
  }

  std::optional<Folder> by_path(const std::string& path) {
    for (auto& f : engine.store->list_folders(kAccount))
      if (f.path == path) return f;
    return std::nullopt;
  }
  int64_t count(const std::string& path) {
    return engine.store->count_messages_in_folder(kAccount, by_path(path).value().id);
  }
  void add_folder(const std::string& path, bool sync_enabled = true) {
    Folder f;
    f.id = FolderId::generate();
    f.account_id = kAccount;
    f.path = f.name = path;
    f.sync_enabled = sync_enabled;
    engine.store->upsert_folder(f);
  }

  testing::TempDir dir;
  std::unique_ptr<Dovecot> server;
  SyncContext engine;
  imap::ImapClient client;
  std::unique_ptr<event::Receiver> events;
};

TEST_F(Walk, FirstPassMergesTheListAndSyncsNewFoldersInTheSamePass) {
  // A stored path differing only in letter case is a folder of its own.
  add_folder("projects");
  server->create_mailbox("Projects");
  server->deliver("INBOX", testing::make_message("hello"));
  server->deliver("Projects", testing::make_message("plan"));
  const FolderId inbox = by_path("INBOX")->id;
  testing::LogCapture logs;

  engine.sync_account(client, kAccount, kNow);

  const auto projects = by_path("Projects");
  ASSERT_TRUE(projects);
  EXPECT_NE(projects->id, by_path("projects")->id);
  EXPECT_TRUE(projects->sync_enabled);
  EXPECT_EQ(by_path("INBOX")->id, inbox);
  EXPECT_EQ(by_path("Sent")->special_use, SpecialUse::Sent);
  EXPECT_EQ(count("INBOX"), 1);
  EXPECT_EQ(count("Projects"), 1);
  EXPECT_TRUE(by_path("projects")->sync_enabled);
  EXPECT_EQ(logs.count("sync: folder \"projects\" skipped: "), 1u);
  const auto state = engine.store->get_sync_state(kAccount, projects->id);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_full_sync_at, kNow);
  EXPECT_EQ(state->last_incremental_at, kNow);
  EXPECT_FALSE(state->last_flags_reconcile_at);

  const auto all = drain();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], event::CoreEvent(event::ConnectionState{kAccount, true}));
  EXPECT_EQ(all[1], event::CoreEvent(event::SyncProgress{kAccount, "", 0, 0}));
  std::vector<FolderId> updated;
  for (const auto& e : all)
    if (auto* u = std::get_if<event::FolderUpdated>(&e)) updated.push_back(u->folder_id);
  const auto at = [&](const FolderId& id) {
    return std::find(updated.begin(), updated.end(), id) - updated.begin();
  };
  EXPECT_LT(at(inbox), at(projects->id));
  EXPECT_LT(at(projects->id), static_cast<long>(updated.size()));
}

TEST_F(Walk, ConnectFailureAnnouncesOfflineAndFails) {
  client.port = 1;
  EXPECT_THROW(engine.sync_account(client, kAccount, kNow), CoreError);
  const auto all = drain();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], event::CoreEvent(event::ConnectionState{kAccount, false}));
}

TEST_F(Walk, FolderWithCursorButNoCompletedBackfillIsBackfilledAgain) {
  for (int i = 0; i < 3; ++i)
    server->deliver("INBOX", testing::make_message("m" + std::to_string(i)));
  client.connect();
  const uint32_t uidvalidity = client.select("INBOX", imap::SelectMode::plain()).uidvalidity;
  // A stored position without a completed backfill. UIDNEXT 1 says the
  // folder was empty: an ordinary increment, which records no backfill.
  // UIDNEXT 4 with no backfill on record: backfilled again.
  struct Case {
    uint32_t uidnext;
    const char* warning;
  };
  const Case cases[] = {
      {1, nullptr},
      {4,
       "sync: folder \"INBOX\" has server cursor (uidnext=4) but initial backfill never "
       "completed (local messages=3); forcing initial backfill to recover history"}};
  for (const auto& c : cases) {
    Folder inbox = *by_path("INBOX");
    inbox.uidvalidity = uidvalidity;
    inbox.uidnext = c.uidnext;
    engine.store->upsert_folder(inbox);
    testing::LogCapture logs;
    engine.sync_account(client, kAccount, kNow + c.uidnext);
    EXPECT_EQ(count("INBOX"), 3) << c.uidnext;
    EXPECT_EQ(logs.count("forcing initial backfill"), c.warning ? 1u : 0u) << c.uidnext;
    if (c.warning) {
      EXPECT_EQ(logs.count(c.warning), 1u);
    }
    const auto state = engine.store->get_sync_state(kAccount, inbox.id);
    EXPECT_EQ(state->last_full_sync_at,
              c.warning ? std::optional<int64_t>(kNow + 4) : std::nullopt);
  }
}

TEST_F(Walk, FlagReconcileFirstStampsThenWaitsFifteenMinutes) {
  server->deliver("INBOX", testing::make_message("one"));
  engine.sync_account(client, kAccount, kNow);  // initial: no gate
  const FolderId inbox = by_path("INBOX")->id;
  EXPECT_FALSE(engine.store->get_sync_state(kAccount, inbox)->last_flags_reconcile_at);
  engine.sync_account(client, kAccount, kNow + 10);  // first sight
  EXPECT_EQ(engine.store->get_sync_state(kAccount, inbox)->last_flags_reconcile_at, kNow + 10);

  // Drift no incremental sync reports: the local row changed behind it.
  const auto id = *engine.store->find_message_by_uid(kAccount, inbox, 1);
  engine.store->set_message_flags(id, {Flag::Flagged});
  const auto flags = [&] { return engine.store->get_message(id).flags; };

  engine.sync_account(client, kAccount, kNow + 10 + 899'999);
  EXPECT_EQ(flags(), std::vector<Flag>{Flag::Flagged});
  EXPECT_EQ(engine.store->get_sync_state(kAccount, inbox)->last_flags_reconcile_at, kNow + 10);

  engine.sync_account(client, kAccount, kNow + 10 + 900'000);
  EXPECT_TRUE(flags().empty());
  EXPECT_EQ(engine.store->get_sync_state(kAccount, inbox)->last_flags_reconcile_at,
            kNow + 10 + 900'000);
}

// A folder deleted on the server, a parent that exists only as a name in the
// hierarchy, and a folder whose SELECT the server refuses: each is passed
// over for this pass, the folders after them are synced and the rows stay.
TEST_F(Walk, UnlistedUnselectableAndRefusedFoldersAreSkippedAndTheWalkGoesOn) {
  server->create_mailbox("Lists");
  server->create_mailbox("Zeta");
  engine.sync_account(client, kAccount, kNow);
  ASSERT_TRUE(by_path("Lists"));

  server->delete_mailbox("Lists");
  server->create_mailbox("Parent/Child");
  server->deliver("Parent/Child", testing::make_message("child"));
  server->deliver("Zeta", testing::make_message("late"));
  FaultyTransport faulty(client);
  // INBOX is selected first.
  faulty.add_fault({Op::Select, 1, 1,
                    CoreError::invalid_argument("imap-no: Mailbox is locked")
                        .with_origin(Origin::server_refused)});
  testing::LogCapture logs;

  engine.sync_account(faulty, kAccount, kNow + 1000);

  EXPECT_EQ(count("Zeta"), 1);
  EXPECT_EQ(count("Parent/Child"), 1);
  EXPECT_EQ(
      logs.count("sync: folder \"INBOX\" skipped: invalid argument: imap-no: Mailbox is locked"),
      1u);
  EXPECT_EQ(logs.count("sync: folder \"Lists\" skipped: "), 1u);
  if (by_path("Parent")) {
    EXPECT_EQ(logs.count("sync: folder \"Parent\" skipped: "), 1u);
  }
  EXPECT_TRUE(by_path("Lists")->sync_enabled);
  EXPECT_TRUE(faulty.has_session());
}

TEST_F(Walk, FailureThatDropsTheSessionStillEndsTheWalk) {
  server->create_mailbox("Zeta");
  FaultyTransport faulty(client);
  auto fault = FaultyTransport::Fault{
      Op::Select, 1, 1,
      CoreError::invalid_argument("timeout: SELECT in 60s").with_origin(Origin::timeout), true};
  faulty.add_fault(fault);
  EXPECT_THROW(engine.sync_account(faulty, kAccount, kNow), CoreError);
  EXPECT_FALSE(by_path("Zeta")->uidvalidity);

  // A refusal that took the session with it is not the folder's fault.
  FaultyTransport again(client);
  fault.error = CoreError::invalid_argument("imap-no: gone").with_origin(Origin::server_refused);
  again.add_fault(fault);
  EXPECT_THROW(engine.sync_account(again, kAccount, kNow), CoreError);
  EXPECT_FALSE(by_path("Zeta")->uidvalidity);
}

TEST_F(Walk, SessionLostInPrefetchIsReconnectedBeforeTheNextFolderAndBeforeReturning) {
  // Bodies are prefetched only for mail of the last month.
  constexpr int64_t kRecent = 1'781'600'000'000;  // a day after the test mail's date
  server->deliver("INBOX", testing::make_message("in"));
  server->deliver("Sent", testing::make_message("out"));
  {
    // The body fetch of INBOX times out and drops the session.
    FaultyTransport faulty(client);
    faulty.add_fault(
        {Op::FetchBody, 1, 1,
         CoreError::invalid_argument("timeout: FETCH in 120s").with_origin(Origin::timeout), true});
    engine.sync_account(faulty, kAccount, kRecent);
    EXPECT_EQ(count("Sent"), 1);
    EXPECT_EQ(faulty.calls(Op::Connect), 2);
    EXPECT_TRUE(faulty.has_session());
  }
  {
    // The last folder's prefetch loses it: one reconnect before returning.
    server->create_mailbox("Zeta");
    server->deliver("Zeta", testing::make_message("z"));
    FaultyTransport faulty(client);
    faulty.add_fault(
        {Op::FetchBody, 2, 1,
         CoreError::invalid_argument("timeout: FETCH in 120s").with_origin(Origin::timeout), true});
    engine.sync_account(faulty, kAccount, kRecent + 1);
    EXPECT_EQ(faulty.calls(Op::Connect), 2);
    EXPECT_TRUE(faulty.has_session());
  }
  {
    // A reconnect that fails ends the walk.
    FaultyTransport faulty(client);
    server->deliver("INBOX", testing::make_message("in2"));
    faulty.add_fault(
        {Op::FetchBody, 1, 1,
         CoreError::invalid_argument("timeout: FETCH in 120s").with_origin(Origin::timeout), true});
    faulty.add_fault(
        {Op::Connect, 2, 1,
         CoreError::invalid_argument("io: connection refused").with_origin(Origin::network)});
    EXPECT_THROW(engine.sync_account(faulty, kAccount, kRecent + 2), CoreError);
  }
}

}  // namespace
}  // namespace ostrakon::sync
