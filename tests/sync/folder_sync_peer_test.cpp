// Folder sync against a real Dovecot: the backfill, increments under each
// strategy, the rebuild after a UIDVALIDITY change, flag reconcile and body
// prefetch, with the mailbox changed behind the client through doveadm.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "actions/local.h"
#include "grouping/ingest.h"
#include "imap/client.h"
#include "reading/download.h"
#include "search/run.h"
#include "store/fts.h"
#include "sync/incremental.h"
#include "sync/initial.h"
#include "sync/reconcile.h"
#include "sync/sync_context.h"
#include "testing/dovecot.h"
#include "testing/faulty_transport.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::sync {
namespace {

using testing::Dovecot;
using testing::FaultyTransport;
using Op = FaultyTransport::Op;

const AccountId kAccount("A");
const FolderId kInbox("inbox");
const FolderId kArchive("archive");
const FolderId kSent("sent");
// A fixed time passed wherever the code asks for the present, so results do not depend on when the
// tests run.
constexpr int64_t kNow = 1'800'000'000'000;
// The smallest possible value: no message is older, so the prefetch leaves none out because of its
// age.
constexpr int64_t kNoCutoff = std::numeric_limits<int64_t>::min();

// Builds a small plain-text message whose body repeats the subject. Passing no Message-ID leaves
// the header out entirely.
std::string mail(const std::string& subject, const std::string& from,
                 const std::optional<std::string>& message_id) {
  std::string out = "From: " + from + "\r\nTo: Me <me@home.org>\r\nSubject: " + subject +
                    "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0300\r\n";
  if (message_id) out += "Message-ID: " + *message_id + "\r\n";
  return out + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText of " +
         subject + "\r\n";
}

std::vector<std::string> many(int n, const std::string& tag) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(mail(tag + " " + std::to_string(i),
                       "Peer <peer" + std::to_string(i % 7) + "@ex.org>",
                       "<" + tag + "." + std::to_string(i) + "@ex.org>"));
  return out;
}

// Connects a store, a client and an event receiver to one Dovecot server; tests change the mailbox
// through the server and then look at the store and the events.
class FolderSync : public ::testing::Test {
 protected:
  // A fresh server, store and connection (also when called again).
  void start(testing::DovecotOptions options = {}) {
    // Takes down the old set from the dependents to what they depend on: the receiver, the
    // connection, the store, and last the server. On the first call there is nothing to release.
    events.reset();
    client = imap::ImapClient();
    engine.store.reset();
    server.reset();
    server = std::make_unique<Dovecot>(options);
    engine.store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@home.org");
    engine.self = identity::SelfSet{{"me@home.org"}};
    engine.attachments_dir = dir.path() / "attachments";
    // The inbox row came with the store; these two are added so that moves and filed copies have
    // somewhere to go.
    for (auto [id, path, use] : {std::tuple{"archive", "Archive", SpecialUse::Archive},
                                 std::tuple{"sent", "Sent", SpecialUse::Sent}}) {
      Folder f;
      f.id = FolderId(id);
      f.account_id = kAccount;
      f.path = f.name = path;
      f.special_use = use;
      engine.store->upsert_folder(f);
    }
    client.host = "127.0.0.1";
    client.port = server->tls_port();
    client.login = server->user();
    client.password = server->password();
    client.pinned_cert_sha256 = server->self_signed_sha256();
    // Kept because initial_mode() chooses the kind of SELECT from this list.
    capabilities = client.connect();
    // Subscribed last, so the tests see only events raised after the setup.
    events = std::make_unique<event::Receiver>(engine.events.subscribe());
  }

  // QRESYNC implies CONDSTORE, so either name is enough. Selecting this way lets the first sync
  // store a HIGHESTMODSEQ, without which a later QRESYNC select could not be built.
  imap::SelectMode initial_mode() const {
    for (const auto& c : capabilities)
      if (c == "CONDSTORE" || c == "QRESYNC") return imap::SelectMode::condstore();
    return imap::SelectMode::plain();
  }

  // Returns the row as it is now. Tests keep a copy when they need the position from before a
  // sync.
  Folder folder(const FolderId& id) { return engine.store->get_folder(id); }

  // Empties the queue and keeps the core events, skipping whatever else the receiver returns. As
  // events are consumed, tests also call it before a step to discard what the setup raised.
  std::vector<event::CoreEvent> drain() {
    std::vector<event::CoreEvent> out;
    while (auto r = events->try_recv()) {
      if (auto* e = std::get_if<event::CoreEvent>(&*r)) out.push_back(*e);
    }
    return out;
  }
  // Picks the events of one type and keeps their order.
  template <typename T>
  static std::vector<T> only(const std::vector<event::CoreEvent>& all) {
    std::vector<T> out;
    for (const auto& e : all)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }

  // Sorted, so tests can compare with a plain list. Rows that have no UID do not show up here,
  // unlike in count_messages_in_folder.
  std::vector<uint32_t> local_uids(const FolderId& id) {
    auto uids = engine.store->list_message_uids(kAccount, id);
    std::sort(uids.begin(), uids.end());
    return uids;
  }
  Message by_uid(const FolderId& id, uint32_t uid) {
    auto found = engine.store->find_message_by_uid(kAccount, id, uid);
    EXPECT_TRUE(found) << uid;
    return engine.store->get_message(*found);
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // receiver and the client go before the store and the server, and the directory goes last.
  testing::TempDir dir;
  std::unique_ptr<Dovecot> server;
  SyncContext engine;
  imap::ImapClient client;
  std::vector<std::string> capabilities;
  std::unique_ptr<event::Receiver> events;
};

// With 2100 messages and a window of 2000, UIDs 101 to 2100 are fetched in ten batches of 200. The
// first run breaks off in the third batch, the second has to complete the folder.
TEST_F(FolderSync, InitialSyncFilesTheNewest2000AndAFailedBatchIsResumedWithoutDuplicates) {
  start();
  server->deliver_many("INBOX", many(2100, "bulk"));
  FaultyTransport faulty(client);
  // Fails the third envelope fetch, once; the second run uses the same transport and is not
  // disturbed.
  faulty.add_fault({Op::FetchEnvelopes, 3, 1, CoreError::invalid_argument("imap: injected")});
  EXPECT_THROW(
      initial_sync(engine, faulty, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow),
      CoreError);
  // The two batches before the failure, 2 × 200, are kept.
  EXPECT_EQ(local_uids(kInbox).size(), 400u);
  // UIDVALIDITY is stored only at the end of a backfill. While it is missing the folder still
  // counts as unsynced, so an interrupted run is taken up again and not mistaken for a finished
  // one.
  EXPECT_FALSE(folder(kInbox).uidvalidity);
  auto failed = drain();
  EXPECT_EQ(only<event::SyncProgress>(failed).size(), 2u);
  EXPECT_TRUE(only<event::FolderUpdated>(failed).empty());

  // Goes through all ten batches again, including the two already stored; filing those must find
  // the existing rows.
  initial_sync(engine, faulty, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  const auto uids = local_uids(kInbox);
  ASSERT_EQ(uids.size(), 2000u);
  EXPECT_EQ(uids.front(), 101u);  // UIDs 1–100 are below the window
  // This count also covers rows without a UID, so it would show duplicates that the list of UIDs
  // cannot.
  EXPECT_EQ(engine.store->count_messages_in_folder(kAccount, kInbox), 2000);
  const auto all = drain();
  const auto progress = only<event::SyncProgress>(all);
  ASSERT_EQ(progress.size(), 10u);
  for (size_t i = 0; i < progress.size(); ++i) {
    // The progress is cumulative: 200 after the first batch, 2000 after the tenth.
    EXPECT_EQ(progress[i].done, 200 * (i + 1));
    EXPECT_EQ(progress[i].total, 2000u);
    EXPECT_EQ(progress[i].folder, "INBOX");
  }
  EXPECT_EQ(only<event::FolderUpdated>(all).size(), 1u);
  // One above the highest UID, 2100.
  EXPECT_EQ(folder(kInbox).uidnext, 2101u);
  // Holds for the fetches of both runs, the failed one included.
  for (size_t n : faulty.set_sizes(Op::FetchEnvelopes)) EXPECT_LE(n, 200u);
}

// Couples a strategy with the capabilities the server should offer for it.
struct StrategyCase {
  const char* name;
  const char* capabilities;
  SyncStrategy strategy;
};

class Increment : public FolderSync, public ::testing::WithParamInterface<StrategyCase> {};

// Starts with UIDs 1 to 3 in the inbox, then flags 1, expunges 2 and delivers 4, 5 and 6. All
// three strategies must end with the same messages; they differ only in whether the increment
// itself notices the new flag.
TEST_P(Increment, NewMailFlagChangesAndExpungesReachTheStore) {
  const auto& c = GetParam();
  start({.capabilities = c.capabilities});
  server->deliver("INBOX", mail("one", "Ann <ann@ex.org>", "<one@ex.org>"));
  server->deliver("INBOX", mail("two", "Bob <bob@ex.org>", "<two@ex.org>"));
  server->deliver("INBOX", mail("three", "Muted <muted@ex.org>", "<three@ex.org>"));
  server->deliver("Archive", mail("kept", "Ann <ann@ex.org>", "<kept@ex.org>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  initial_sync(engine, client, kAccount, folder(kArchive), initial_mode(), kInitialWindow, kNow);
  // The conversation is muted before the next message from this sender arrives, so that UID 6 is
  // filed without being announced.
  const auto muted = by_uid(kInbox, 3).conversation_id;
  ASSERT_TRUE(muted);
  engine.store->set_conversation_mute(*muted, true);
  // A copy the outbox filed in Sent: known by Message-ID.
  Message sent;
  sent.id = MessageId::generate();
  sent.account_id = kAccount;
  sent.folder_id = kSent;
  sent.message_id_header = "<reply@ex.org>";
  sent.from = {Address{std::nullopt, "me@home.org"}};
  sent.to = {Address{std::nullopt, "carl@ex.org"}};
  grouping::ingest_message(*engine.store, sent, engine.self, kNow);
  // Remembered now, because after the expunge no row has UID 2 and the conversation could not be
  // looked up through it.
  const auto bob = by_uid(kInbox, 2).conversation_id;

  // Become UIDs 4, 5 and 6. UID 4 is ordinary news, UID 5 carries the Message-ID of the copy in
  // Sent, and UID 6 belongs to the muted sender.
  server->deliver("INBOX", mail("new", "Dan <dan@ex.org>", "<new@ex.org>"));
  server->deliver("INBOX", mail("copy", "Me <me@home.org>", "<reply@ex.org>"));
  server->deliver("INBOX", mail("again", "Muted <muted@ex.org>", "<again@ex.org>"));
  server->add_flags("INBOX", 1, "\\Flagged");
  server->expunge("INBOX", "2");
  // Discards the events of the setup, so the counts below belong to the increment alone.
  drain();

  const Folder stored = folder(kInbox);
  imap::SelectMode mode = imap::SelectMode::plain();
  // QRESYNC needs the UIDVALIDITY and HIGHESTMODSEQ of the last sync; the server answers with what
  // has changed since.
  if (c.strategy == SyncStrategy::Qresync)
    mode = imap::SelectMode::qresync(*stored.uidvalidity, *stored.highestmodseq);
  if (c.strategy == SyncStrategy::Condstore) mode = imap::SelectMode::condstore();
  const auto outcome = incremental_sync(engine, client, kAccount, stored, c.strategy, mode, kNow);
  // Only UID 4 counts as new: UID 5 is already known by its Message-ID and UID 6 is muted. No
  // rebuild is wanted, and the strategy asked for is the one that was used.
  EXPECT_EQ(outcome, (IncrementalOutcome{1, false, c.strategy}));
  // All three arrivals are filed, whether or not they count as news, and UID 2 is gone.
  EXPECT_EQ(local_uids(kInbox), (std::vector<uint32_t>{1, 3, 4, 5, 6}));
  EXPECT_FALSE(engine.store->get_conversation(*bob)) << "emptied conversation stays";
  const bool flagged_now =
      as_sorted(by_uid(kInbox, 1).flags) == std::vector<std::string>{"flagged"};
  // The full strategy sees no flag changes; reconcile repairs them.
  EXPECT_EQ(flagged_now, c.strategy != SyncStrategy::Full);
  const auto all = drain();
  const auto news = only<event::NewMessages>(all);
  // One event for the whole increment, carrying the number of messages, not one event per message.
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].count, 1u);
  EXPECT_EQ(only<event::FolderUpdated>(all).size(), 1u);
  EXPECT_EQ(folder(kInbox).uidnext, 7u);
  EXPECT_EQ(local_uids(kArchive).size(), 1u) << "nothing outside the inbox";

  // New mail elsewhere is filed but never announced.
  server->deliver("Archive", mail("later", "Eve <eve@ex.org>", "<later@ex.org>"));
  // A modification sequence belongs to one mailbox, so the QRESYNC mode has to be built from the
  // Archive's own values; the other modes carry none and can be shared.
  const Folder archive = folder(kArchive);
  imap::SelectMode amode = mode;
  if (c.strategy == SyncStrategy::Qresync)
    amode = imap::SelectMode::qresync(*archive.uidvalidity, *archive.highestmodseq);
  // The outcome counts the message even though no announcement follows from it.
  EXPECT_EQ(incremental_sync(engine, client, kAccount, archive, c.strategy, amode, kNow).count, 1u);
  EXPECT_TRUE(only<event::NewMessages>(drain()).empty());

  // Returns how many messages had to be corrected: one after the full strategy, none after the
  // others, which have already applied the flag.
  EXPECT_EQ(reconcile_folder_flags(engine, client, kAccount, folder(kInbox)),
            c.strategy == SyncStrategy::Full ? 1u : 0u);
  EXPECT_EQ(as_sorted(by_uid(kInbox, 1).flags), std::vector<std::string>{"flagged"});
}

// Shortening the capability list is what takes an extension away: the second server offers no
// QRESYNC, the third no CONDSTORE either. The lambda puts the case name into the test name, where
// gtest permits only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Strategies, Increment,
                         ::testing::Values(StrategyCase{"qresync", "", SyncStrategy::Qresync},
                                           StrategyCase{"condstore", "IMAP4rev1 IDLE CONDSTORE",
                                                        SyncStrategy::Condstore},
                                           StrategyCase{"full", "IMAP4rev1 IDLE",
                                                        SyncStrategy::Full}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored position is just past UID 1, so all 1200 later messages are new at once and have to
// be split up.
TEST_F(FolderSync, NewMailAfterALongAbsenceIsFetchedInBatchesOf500) {
  start();
  server->deliver("INBOX", mail("first", "Ann <ann@ex.org>", "<first@ex.org>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  server->deliver_many("INBOX", many(1200, "absent"));
  FaultyTransport faulty(client);
  // Refuses larger sets, so a single request for all the new UIDs would fail the sync.
  faulty.refuse_sets_over(500);
  const Folder stored = folder(kInbox);
  const auto outcome =
      incremental_sync(engine, faulty, kAccount, stored, SyncStrategy::Qresync,
                       imap::SelectMode::qresync(*stored.uidvalidity, *stored.highestmodseq), kNow);
  EXPECT_EQ(outcome.count, 1200u);
  // 1200 = 500 + 500 + 200, in that order.
  EXPECT_EQ(faulty.set_sizes(Op::FetchEnvelopes), (std::vector<size_t>{500, 500, 200}));
  EXPECT_EQ(local_uids(kInbox).size(), 1201u);
  EXPECT_EQ(folder(kInbox).uidnext, 1202u);
}

// Deletes a mailbox and creates it again under the same name. The old UIDs then mean nothing,
// while a row that never had a UID must survive the clean-up.
TEST_F(FolderSync, ChangedUidvalidityRebuildsTheFolderAndKeepsRowsWithoutUid) {
  start();
  // Not a special-use mailbox: those are created again on access.
  server->create_mailbox("Projects");
  Folder projects;
  projects.id = FolderId("projects");
  projects.account_id = kAccount;
  projects.path = projects.name = "Projects";
  engine.store->upsert_folder(projects);
  server->deliver("Projects", mail("old", "Ann <ann@ex.org>", "<old@ex.org>"));
  initial_sync(engine, client, kAccount, folder(projects.id), initial_mode(), kInitialWindow, kNow);
  // Saved while UID 1 still means the old message; after the rebuild the same UID leads to another
  // one.
  const auto old_conversation = by_uid(projects.id, 1).conversation_id;
  // A local move not yet replayed: no UID.
  Message local;
  local.id = MessageId::generate();
  local.account_id = kAccount;
  local.folder_id = projects.id;
  local.message_id_header = "<local@ex.org>";
  local.from = {Address{std::nullopt, "zed@ex.org"}};
  local.to = {Address{std::nullopt, "me@home.org"}};
  grouping::ingest_message(*engine.store, local, engine.self, kNow);

  // Deleted behind the client: the select is refused and nothing is lost.
  server->delete_mailbox("Projects");
  // The position from before the deletion. It is used for the failing rebuild, the increment and
  // the real rebuild, since its outdated UIDVALIDITY is what the server's answer is compared with.
  const Folder before = folder(projects.id);
  // The select has to come before any row is deleted. That way an unreachable mailbox ends in an
  // error and the local rows stay as they were.
  EXPECT_THROW(rebuild_folder(engine, client, kAccount, before, initial_mode(), kNow), CoreError);
  EXPECT_EQ(local_uids(projects.id), (std::vector<uint32_t>{1}));

  // The new mailbox has another UIDVALIDITY and numbers its messages from 1 again, so UID 1
  // changes from "old" to "fresh".
  server->create_mailbox("Projects");
  server->deliver("Projects", mail("fresh", "Bob <bob@ex.org>", "<fresh@ex.org>"));
  server->deliver("Projects", mail("fresh2", "Bob <bob@ex.org>", "<fresh2@ex.org>"));
  const auto outcome =
      incremental_sync(engine, client, kAccount, before, SyncStrategy::Qresync,
                       imap::SelectMode::qresync(*before.uidvalidity, *before.highestmodseq), kNow);
  // The increment only reports the change; the caller has to start the rebuild. An assertion,
  // because the checks below make no sense otherwise.
  ASSERT_TRUE(outcome.needs_rebuild);
  rebuild_folder(engine, client, kAccount, before, initial_mode(), kNow);
  EXPECT_EQ(local_uids(projects.id), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(by_uid(projects.id, 1).message_id_header, "<fresh@ex.org>");
  // Two fresh messages plus the local row that has no UID.
  EXPECT_EQ(engine.store->count_messages_in_folder(kAccount, projects.id), 3)
      << "row without UID stays";
  // Its only message belonged to the old mailbox, so the conversation goes with it.
  EXPECT_FALSE(engine.store->get_conversation(*old_conversation));
  EXPECT_NE(folder(projects.id).uidvalidity, before.uidvalidity);
}

// A refused QRESYNC select does not prove that the UIDVALIDITY has changed. When it turns out to
// be the same, the folder is synced the full way and no rebuild is asked for.
TEST_F(FolderSync, RefusedQresyncWithTheSameUidvalidityIsSyncedFullAndReconciled) {
  start({.capabilities = "IMAP4rev1 IDLE"});
  server->deliver("INBOX", mail("one", "Ann <ann@ex.org>", "<one@ex.org>"));
  server->deliver("INBOX", mail("two", "Ann <ann@ex.org>", "<two@ex.org>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  server->add_flags("INBOX", 1, "\\Seen");
  server->expunge("INBOX", "2");
  server->deliver("INBOX", mail("three", "Bob <bob@ex.org>", "<three@ex.org>"));
  const Folder stored = folder(kInbox);
  // This server never enables QRESYNC: every QRESYNC select is refused.
  const auto outcome = incremental_sync(engine, client, kAccount, stored, SyncStrategy::Qresync,
                                        imap::SelectMode::qresync(*stored.uidvalidity, 1), kNow);
  // The outcome names the strategy that was carried out, not the one requested.
  EXPECT_EQ(outcome, (IncrementalOutcome{1, false, SyncStrategy::Full}));
  EXPECT_EQ(local_uids(kInbox), (std::vector<uint32_t>{1, 3}));
  // The full strategy alone does not see flag changes, so this flag shows that the increment also
  // reconciled after falling back.
  EXPECT_EQ(as_sorted(by_uid(kInbox, 1).flags), std::vector<std::string>{"seen"});
}

// Without a Message-ID the UID is the only link between a row and the server's message. With one,
// the Message-ID also has to agree, or the row is replaced.
TEST_F(FolderSync, MessagesWithoutMessageIdAreFiledAgainUnderTheirUid) {
  start();
  server->deliver("INBOX", mail("bare one", "Ann <ann@ex.org>", std::nullopt));
  server->deliver("INBOX", mail("bare two", "Ann <ann@ex.org>", std::nullopt));
  server->deliver("INBOX", mail("named", "Ann <ann@ex.org>", "<named@ex.org>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  // A stale row under UID 3 with another Message-ID, with a stored body.
  const auto named = by_uid(kInbox, 3);
  // Changes the header directly in the database, so UID 3 seems to belong to a different message
  // from the one on the server.
  engine.store->with_conn([&](store::Conn& c) {
    c.execute("UPDATE messages SET message_id_header = '<stale@ex.org>' WHERE id = ?1", named.id);
  });
  reading::fetch_and_store_body(*engine.store, client, named.id, engine.attachments_dir, kNow,
                                false);

  // The forced backfill files the same UIDs again.
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  // Still three: the two bare messages were found by UID, and the stale row was replaced and not
  // kept beside the new one.
  EXPECT_EQ(engine.store->count_messages_in_folder(kAccount, kInbox), 3);
  EXPECT_EQ(by_uid(kInbox, 3).message_id_header, "<named@ex.org>");
  // A new id means that the row was created anew, not merely given the right header.
  EXPECT_NE(by_uid(kInbox, 3).id, named.id);
  EXPECT_FALSE(engine.store->get_body(named.id)) << "the stale row's body goes with it";
}

// Moves a message both locally and on the server, then syncs the target folder. The row has to be
// recognised, so its body is not downloaded a second time.
TEST_F(FolderSync, ADownloadedMessageMovedToArchiveStaysDownloaded) {
  start();
  server->deliver("INBOX", mail("read me", "Ann <ann@ex.org>", "<read@ex.org>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  initial_sync(engine, client, kAccount, folder(kArchive), initial_mode(), kInitialWindow, kNow);
  const auto message = by_uid(kInbox, 1);
  reading::fetch_and_store_body(*engine.store, client, message.id, engine.attachments_dir, kNow,
                                false);
  // Carried out locally first, as when a person moves a message; the row is then in Archive before
  // the server's copy has been seen there.
  engine.store->move_message_local(message.id, kArchive);
  server->doveadm({"move", "-u", server->user(), "Archive", "mailbox", "INBOX", "uid", "1"});

  FaultyTransport faulty(client);
  const Folder archive = folder(kArchive);
  // Finds the server's copy as UID 1 of Archive and files it into the row that was moved. The
  // folder was empty when first synced, so value_or(1) covers a missing HIGHESTMODSEQ.
  incremental_sync(
      engine, faulty, kAccount, archive, SyncStrategy::Qresync,
      imap::SelectMode::qresync(*archive.uidvalidity, archive.highestmodseq.value_or(1)), kNow);
  // Must find nothing to do, as the row's body is already there; a fetch would show in the call
  // count below.
  engine.prefetch_folder(faulty, kAccount, folder(kArchive), kNow);
  const auto moved = engine.store->get_message(message.id);
  // The UID shows that the sync did reach this row, so the unchanged body state means something.
  EXPECT_EQ(moved.uid, 1u);
  EXPECT_EQ(moved.body_state, BodyState::Full);
  EXPECT_TRUE(engine.store->get_body(message.id));
  EXPECT_EQ(faulty.calls(Op::FetchBody), 0);
}

// The words of a body that the subject and snippet lack: found once the body
// is downloaded, ahead of time or on reading, and still found after the
// server's copy is filed again into the same row.
TEST_F(FolderSync, WordsOfADownloadedBodyAreFoundAndStayFoundWhenTheMessageIsFiledAgain) {
  start();
  auto body_mail = [](const std::string& message_id, const std::string& type,
                      const std::string& text) {
    return "From: Ann <ann@ex.org>\r\nTo: Me <me@home.org>\r\nSubject: News\r\n"
           "Date: Tue, 15 Dec 2026 10:00:00 +0300\r\nMessage-ID: " +
           message_id + "\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "; charset=utf-8\r\n\r\n" + text + "\r\n";
  };
  // The snippet is made from the start of the text: the words sought come
  // after it.
  const std::string filler(300, 'x');
  // Delivered in this order, the plain message gets UID 1 and the HTML one UID 2.
  server->deliver("INBOX", body_mail("<plain@ex.org>", "text/plain",
                                     "Hello.\r\n" + filler + "\r\nthe coffee machine deploy"));
  server->deliver("INBOX", body_mail("<html@ex.org>", "text/html",
                                     "<p>Hi</p><p>" + filler + "</p><p>квартальный отчёт</p>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  initial_sync(engine, client, kAccount, folder(kArchive), initial_mode(), kInitialWindow, kNow);
  // Returns the ids of the hits in the order of the search results, so a test checks which
  // messages were found and not just how many.
  auto hits = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& h : search::search(*engine.store, query, 50).hits)
      out.push_back(h.message_id.text());
    return out;
  };
  const auto plain = by_uid(kInbox, 1);
  const auto html = by_uid(kInbox, 2);
  // Makes sure that the snippet does not contain the word; otherwise a later hit would not prove
  // that the body is indexed.
  ASSERT_EQ(plain.snippet.value_or("").find("coffee"), std::string::npos);
  EXPECT_TRUE(hits("coffee").empty());

  // Reading stores the HTML one's body, then the prefetch the plain one's.
  reading::fetch_and_store_body(*engine.store, client, html.id, engine.attachments_dir, kNow, true);
  // Finds "квартальный" from its beginning and inside an HTML body, so the index holds the text of
  // the page and matches word beginnings.
  EXPECT_EQ(hits("квартальн"), std::vector<std::string>{html.id.text()});
  // Storing one body must not bring in the words of another that has not been downloaded yet.
  EXPECT_TRUE(hits("coffee").empty());
  prefetch_folder_bodies(engine, client, kAccount, folder(kInbox), kNoCutoff, kNow);
  // The body reads "coffee machine deploy": both words have to occur, but not side by side.
  EXPECT_EQ(hits("coffee deploy"), std::vector<std::string>{plain.id.text()});

  // Moved on the server and here: the Archive's sync files the same row again.
  for (const auto& m : {plain, html}) engine.store->move_message_local(m.id, kArchive);
  server->doveadm({"move", "-u", server->user(), "Archive", "mailbox", "INBOX", "all"});
  const Folder archive = folder(kArchive);
  incremental_sync(
      engine, client, kAccount, archive, SyncStrategy::Qresync,
      imap::SelectMode::qresync(*archive.uidvalidity, archive.highestmodseq.value_or(1)), kNow);
  // Confirms that the sync filed the server's copies into these rows. Without that, the searches
  // below would only show that an untouched row is still found.
  ASSERT_EQ(engine.store->get_message(plain.id).folder_id, kArchive);
  ASSERT_TRUE(engine.store->get_message(plain.id).uid);
  EXPECT_EQ(hits("coffee"), std::vector<std::string>{plain.id.text()});
  EXPECT_EQ(hits("отчёт"), std::vector<std::string>{html.id.text()});
}

// A store whose index was written before bodies were indexed: the rows that
// have a body get its words from the background pass, batch by batch, and a
// pass cut short goes on where it stopped.
TEST_F(FolderSync, TheBackgroundPassIndexesTheBodiesOfAnOlderStoreOnce) {
  start();
  std::vector<std::string> mails;
  // Every message shares "zebra" and has a word of its own, "word0" to "word6", so both the total
  // and a single message can be searched for.
  for (int i = 0; i < 7; ++i) {
    mails.push_back("From: Ann <ann@ex.org>\r\nTo: Me <me@home.org>\r\nSubject: Note " +
                    std::to_string(i) + "\r\nMessage-ID: <old." + std::to_string(i) +
                    "@ex.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                    std::string(300, 'x') + "\r\nword" + std::to_string(i) + " zebra\r\n");
  }
  server->deliver_many("INBOX", mails);
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  // Seven bodies fit into one batch, so a single pass downloads them all.
  prefetch_folder_bodies(engine, client, kAccount, folder(kInbox), kNoCutoff, kNow);
  auto count = [&](const std::string& query) {
    return search::search(*engine.store, query, 50).hits.size();
  };
  // The words are found before the index is emptied, so the zero that follows is caused by the
  // emptying.
  ASSERT_EQ(count("zebra"), 7u);
  // As an older build left it: no body words, no marker.
  engine.store->with_conn([](store::Conn& c) {
    c.execute("UPDATE messages_fts SET body = ''");
    c.execute("DELETE FROM settings WHERE key LIKE 'fts_%'");
  });
  ASSERT_EQ(count("zebra"), 0u);

  std::stop_source stop;
  // The stop is requested before the start, so not even the first batch may run.
  stop.request_stop();
  EXPECT_EQ(engine.store->reindex_full_text(stop.get_token(), 3).batches, 0u);
  EXPECT_EQ(count("zebra"), 0u);
  // Two batches, then the application ends; the next start goes on from there.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(engine.store->with_conn(
                  [](store::Conn& c) { return store::reindex_full_text_batch(c, 3); }),
              3u);
  }
  EXPECT_EQ(count("zebra"), 6u);
  // The empty token never asks for a stop, so this call runs to the end.
  const auto rest = engine.store->reindex_full_text({}, 3);
  EXPECT_TRUE(rest.finished);
  // Only the seventh row: the six already done are not visited again, which shows that the
  // position was stored.
  EXPECT_EQ(rest.visited, 1u);
  EXPECT_EQ(count("zebra"), 7u);
  // Each row got the words of its own body: "word3" leads to exactly one message.
  EXPECT_EQ(count("word3"), 1u);
  // Once current, a start looks at nothing.
  const auto again = engine.store->reindex_full_text({}, 3);
  EXPECT_TRUE(again.finished);
  EXPECT_EQ(again.batches, 0u);
}

// The Archive has not been synced and has no rows, so there are no flags to compare. The reconcile
// has to notice this before it selects the mailbox.
TEST_F(FolderSync, ReconcileOfAFolderWithoutUidsSendsNothing) {
  start();
  FaultyTransport faulty(client);
  EXPECT_EQ(reconcile_folder_flags(engine, faulty, kAccount, folder(kArchive)), 0u);
  EXPECT_EQ(faulty.calls(Op::Select), 0);
  EXPECT_TRUE(drain().empty());
}

// Each way the server's flags are filed onto a row that is already stored.
enum class Filing { Backfill, NewMail, Reconcile };

struct FilingCase {
  const char* name;
  Filing filing;
  friend void PrintTo(const FilingCase& c, std::ostream* os) { *os << c.name; }
};

// Runs the same check for each of the three ways by which server flags reach a stored row.
class QueuedFlagChange : public FolderSync, public ::testing::WithParamInterface<FilingCase> {
 protected:
  // Has the server's flags filed once more onto the row already in the store, by the way the
  // parameter names.
  void file_again() {
    switch (GetParam().filing) {
      case Filing::Backfill:
        initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow,
                     kNow);
        break;
      // The position goes back to UID 1 while UIDVALIDITY stays the same, so the message is
      // searched for again without causing a rebuild.
      case Filing::NewMail:
        // A position from before the message: it comes in as new.
        engine.store->set_folder_status(kInbox, *folder(kInbox).uidvalidity, 1, std::nullopt);
        incremental_sync(engine, client, kAccount, folder(kInbox), SyncStrategy::Full,
                         imap::SelectMode::plain(), kNow);
        break;
      case Filing::Reconcile:
        reconcile_folder_flags(engine, client, kAccount, folder(kInbox));
        break;
    }
  }
};

// A flag change the person made and the queue has not replayed yet (it waits
// behind another, or failed once) is newer than the server's flags: filing
// those over it would show it undone, and a server without CONDSTORE never
// tells the client once the replay has made it. Once replayed, the server's
// flags count again.
TEST_P(QueuedFlagChange, OutlivesTheServersOlderFlagsUntilItIsReplayed) {
  // The list names no CONDSTORE, so the client cannot learn of flag changes through modification
  // sequences.
  start({.capabilities = "IMAP4rev1 IDLE UIDPLUS"});
  server->deliver("INBOX", mail("one", "Ann <ann@ex.org>", "<one@ex.org>"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  const MessageId row = by_uid(kInbox, 1).id;
  // Sets the flag in the store and queues the action, whose id is kept to finish it later. Nothing
  // is sent here, so the server's copy stays unflagged.
  const ActionId queued = actions::apply_flag(*engine.store, engine.events, engine.self, kAccount,
                                              {row}, Flag::Flagged, true, kNow);

  file_again();
  EXPECT_EQ(as_sorted(engine.store->get_message(row).flags), std::vector<std::string>{"flagged"});

  // Marks the action as done without replaying it, so the server still has no flag. That makes the
  // two states differ, and the next filing shows whose flags win.
  engine.store->set_action_status(queued, ActionStatus::Done, std::nullopt);
  file_again();
  // With no action waiting, the server's empty flag list replaces the local flag.
  EXPECT_TRUE(engine.store->get_message(row).flags.empty());
}

INSTANTIATE_TEST_SUITE_P(Filings, QueuedFlagChange,
                         ::testing::Values(FilingCase{"backfill", Filing::Backfill},
                                           FilingCase{"new_mail", Filing::NewMail},
                                           FilingCase{"reconcile", Filing::Reconcile}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pass handles at most two batches of 25 bodies and leaves the rest for the next one. A batch in
// which nothing could be fetched ends the pass.
TEST_F(FolderSync, PrefetchWorksOffTheBacklogTwoBatchesPerPass) {
  struct Case {
    int messages;
    std::vector<std::pair<uint32_t, uint32_t>> first_pass;  // (done, total) per batch
    int fail_from;                                          // 0: no failure
    int left_after_first;
  };
  // Of 60 messages, two batches take 50 and leave 10. Of 30, the second batch holds the last 5. In
  // the third case every fetch fails: one report of 0 out of 25, no second batch, and all 25 still
  // waiting. The total is that of the batch, not of the backlog.
  const Case cases[] = {
      {60, {{25, 25}, {25, 25}}, 0, 10},
      {30, {{25, 25}, {5, 5}}, 0, 0},
      {25, {{0, 25}}, 1, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    // A new server and store for each case, so the backlog is exactly the number of messages named
    // in it.
    start();
    server->deliver_many("INBOX", many(c.messages, "pre"));
    initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
    drain();
    FaultyTransport faulty(client);
    // Here the 0 puts no limit on the number of failures, so all body fetches from the given one
    // on are refused.
    if (c.fail_from) faulty.add_fault({Op::FetchBody, c.fail_from, 0});
    // Failed fetches do not throw out of the prefetch; they show only in the progress and in what
    // is left over.
    prefetch_folder_bodies(engine, faulty, kAccount, folder(kInbox), kNoCutoff, kNow);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& p : only<event::SyncProgress>(drain())) seen.emplace_back(p.done, p.total);
    EXPECT_EQ(seen, c.first_pass);
    // Asks the store what a further pass would pick up. The limit of 1000 is far above the largest
    // case, so it does not distort the count.
    const auto left =
        engine.store->body_prefetch_candidates(kAccount, kInbox, kNoCutoff, kPrefetchMaxSize, 1000);
    EXPECT_EQ(static_cast<int>(left.size()), c.left_after_first);
    // A second pass takes up the 10 messages that the first one left.
    if (c.messages == 60) {
      prefetch_folder_bodies(engine, client, kAccount, folder(kInbox), kNoCutoff, kNow);
      EXPECT_EQ(only<event::SyncProgress>(drain()).at(0).done, 10u);
    }
  }
}

// A single failed body is skipped, but once the session is gone the remaining fetches could only
// fail as well, so the pass has to end there.
TEST_F(FolderSync, PrefetchStopsWhenATimedOutFetchDropsTheSession) {
  start();
  server->deliver_many("INBOX", many(5, "drop"));
  initial_sync(engine, client, kAccount, folder(kInbox), initial_mode(), kInitialWindow, kNow);
  drain();
  FaultyTransport faulty(client);
  // The second fetch fails once, and the final argument makes the transport drop the session with
  // it.
  faulty.add_fault(
      {Op::FetchBody, 2, 1, CoreError::invalid_argument("timeout: UID FETCH in 120s"), true});
  prefetch_folder_bodies(engine, faulty, kAccount, folder(kInbox), kNoCutoff, kNow);
  // Two calls, not five: nothing more is requested after the session is lost.
  EXPECT_EQ(faulty.calls(Op::FetchBody), 2);
  const auto progress = only<event::SyncProgress>(drain());
  ASSERT_EQ(progress.size(), 1u);
  // The one body fetched before the timeout is still reported, out of the five in the batch.
  EXPECT_EQ(progress[0].done, 1u);
  EXPECT_EQ(progress[0].total, 5u);
}

}  // namespace
}  // namespace ostrakon::sync
