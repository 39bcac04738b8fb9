// Initial and incremental sync against a scripted server, for answers
// Dovecot never gives: a select without UIDVALIDITY or UIDNEXT, and an empty
// UID SEARCH ALL for a folder that has messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "grouping/ingest.h"
#include "imap/client.h"
#include "sync/incremental.h"
#include "sync/initial.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::sync {
namespace {

// The FETCH items exactly as the client writes them. The scripts compare commands literally, so a
// change to the client's item list or its order has to be repeated here.
const std::string kEnvelopeItems =
    "(UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
    "BODY.PEEK[HEADER.FIELDS (REFERENCES)])";

// An untagged FETCH answer with the envelope of message `uid`.
std::string fetched(uint32_t seq, uint32_t uid) {
  // The UID also goes into the subject and the Message-ID, so UID 5 gives "s5" and "<u5@ex>" and
  // no two messages look alike. BODYSTRUCTURE and the REFERENCES header are requested but not
  // answered, and the sync must cope with that.
  const std::string n = std::to_string(uid);
  return "S: * " + std::to_string(seq) + " FETCH (UID " + n +
         " FLAGS () INTERNALDATE \"01-Jan-2026 10:00:00 +0000\" RFC822.SIZE 100 ENVELOPE (NIL "
         "\"s" +
         n +
         "\" ((NIL NIL \"peer\" \"ex.org\")) NIL NIL ((NIL NIL \"me\" \"home.org\")) "
         "NIL NIL NIL \"<u" +
         n + "@ex>\"))\n";
}

// Common start of the scripts: lines with C: are expected from the client, lines with S: are sent
// to it. Login and CAPABILITY use up tags A0001 and A0002, so what follows starts at A0003. The
// capability list names neither CONDSTORE nor QRESYNC.
const std::string kLoggedIn = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1
S: A0002 OK done
)";

// Gives each test a store whose inbox already holds UIDs 1 and 2, and a way to run one increment
// against a script.
class FakeServerSync : public ::testing::Test {
 protected:
  void SetUp() override {
    certs = testing::make_test_certificates(dir.path());
    engine.store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@home.org");
    engine.self = identity::SelfSet{{"me@home.org"}};
    engine.attachments_dir = dir.path() / "attachments";
    // The same two UIDs appear in the scripts' answers; a row whose UID the server no longer lists
    // is a candidate for removal.
    for (uint32_t uid : {1u, 2u}) {
      Message m;
      m.id = MessageId::generate();
      m.account_id = AccountId("A");
      m.folder_id = FolderId("inbox");
      m.uid = uid;
      m.message_id_header = "<m" + std::to_string(uid) + "@ex>";
      m.from = {Address{std::nullopt, "peer@ex.org"}};
      m.to = {Address{std::nullopt, "me@home.org"}};
      grouping::ingest_message(*engine.store, m, engine.self, 1);
    }
  }

  // Runs a full-strategy increment against `script` (after login) and
  // returns the outcome; the script must have gone exactly as written.
  IncrementalOutcome run(const std::string& script, const Folder& folder) {
    // The server has to exist before the client, which takes its port from it. It presents the
    // self-signed certificate, accepted below through the pin.
    testing::FakeImapServer server(
        kLoggedIn + script,
        testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
    imap::ImapClient c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.login = "user";
    c.password = "pw";
    c.pinned_cert_sha256 = certs.self_signed_sha256;
    c.connect();
    auto outcome = incremental_sync(engine, c, AccountId("A"), folder, SyncStrategy::Full,
                                    imap::SelectMode::plain(), 5);
    c = imap::ImapClient();  // closes the connection so the script ends
    EXPECT_EQ(server.finish(), "");
    return outcome;
  }

  // Returns a changed copy and leaves the stored row alone. UIDVALIDITY 7 equals the value the
  // scripts announce, so no rebuild is triggered; the caller picks the UIDNEXT, which decides
  // where the search for new mail begins.
  Folder inbox(std::optional<uint32_t> uidnext) {
    Folder f = engine.store->get_folder(FolderId("inbox"));
    f.uidvalidity = 7;
    f.uidnext = uidnext;
    return f;
  }

  // Declared first so that it is destroyed last, after the store whose database file lies in it.
  testing::TempDir dir;
  testing::TestCertificates certs;
  SyncContext engine;
};

// UIDs start at 1, so a stored UIDNEXT of 0 has to be raised and the search reads 1:*, not 0:*. A
// missing UIDVALIDITY is treated as unchanged, and as SEARCH ALL lists both UIDs, both rows stay.
TEST_F(FakeServerSync, SelectWithoutUidvalidityIsNoChangeAndUidnextZeroSearchesFromOne) {
  const auto outcome = run(R"(
C: A0003 SELECT "INBOX"
S: * 2 EXISTS
S: A0003 OK [READ-WRITE] done
C: A0004 UID SEARCH UID 1:*
S: * SEARCH
S: A0004 OK done
C: A0005 UID SEARCH ALL
S: * SEARCH 1 2
S: A0005 OK done
)",
                           inbox(0));
  EXPECT_FALSE(outcome.needs_rebuild);
  EXPECT_EQ(engine.store->list_message_uids(AccountId("A"), FolderId("inbox")).size(), 2u);
  // The server named no value, so the known 7 must stand and not be cleared.
  EXPECT_EQ(engine.store->get_folder(FolderId("inbox")).uidvalidity, 7u);
}

// Courier's SELECT names no UIDNEXT: the highest UID stands for it, so the
// first sync fills the usual window in batches and later passes ask only
// for what came after it.
TEST_F(FakeServerSync, SelectWithoutUidnextBackfillsFromTheHighestUidAndLaterPassesFetchOnlyNew) {
  // The backfill walks down from UID 450 in ranges of 200: 251:450, then 51:250, then the
  // remaining 1:50. The ranges count UIDs, not messages, so the middle one comes back empty, and
  // the sync must still go on to the next.
  const std::string script = kLoggedIn + R"(
C: A0003 SELECT "INBOX"
S: * 3 EXISTS
S: * OK [UIDVALIDITY 7] ok
S: A0003 OK [READ-WRITE] done
C: A0004 UID SEARCH ALL
S: * SEARCH 5 260 450
S: A0004 OK done
C: A0005 UID FETCH 251:450 )" +
                             kEnvelopeItems + "\n" + fetched(3, 450) + fetched(2, 260) +
                             R"(S: A0005 OK done
C: A0006 UID FETCH 51:250 )" +
                             kEnvelopeItems + R"(
S: A0006 OK done
C: A0007 UID FETCH 1:50 )" + kEnvelopeItems +
                             "\n" + fetched(1, 5) + R"(S: A0007 OK done
C: A0008 SELECT "INBOX"
S: * 4 EXISTS
S: * OK [UIDVALIDITY 7] ok
S: A0008 OK [READ-WRITE] done
C: A0009 UID SEARCH UID 451:*
S: * SEARCH 451
S: A0009 OK done
C: A0010 UID FETCH 451 )" + kEnvelopeItems +
                             "\n" + fetched(4, 451) + R"(S: A0010 OK done
C: A0011 UID SEARCH ALL
S: * SEARCH 5 260 450 451
S: A0011 OK done
C: A0012 SELECT "INBOX"
S: * 4 EXISTS
S: * OK [UIDVALIDITY 7] ok
S: A0012 OK [READ-WRITE] done
C: A0013 UID SEARCH UID 452:*
S: * SEARCH 451
S: A0013 OK done
C: A0014 UID SEARCH ALL
S: * SEARCH 5 260 450 451
S: A0014 OK done
)";
  testing::FakeImapServer server(
      script, testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
  imap::ImapClient c;
  c.host = "127.0.0.1";
  c.port = server.port();
  c.login = "user";
  c.password = "pw";
  c.pinned_cert_sha256 = certs.self_signed_sha256;
  c.connect();
  // Reads the row anew on each call, so the second pass starts from the UIDNEXT that the first one
  // saved.
  const auto stored = [&] { return engine.store->get_folder(FolderId("inbox")); };
  Folder never_synced = stored();
  // Clearing both values makes the folder look as if it had never been synced.
  never_synced.uidvalidity.reset();
  never_synced.uidnext.reset();
  initial_sync(engine, c, AccountId("A"), never_synced, imap::SelectMode::plain(), kInitialWindow,
               5);
  // Highest UID plus one: 450 + 1.
  EXPECT_EQ(stored().uidnext, 451u);
  // The first pass asks for 451:*, fetches UID 451 and stores 452. The second asks for 452:*, and
  // the server still answers 451, because * means the highest UID and a range may run backwards.
  // The client has to drop that UID: the script has no FETCH after it.
  for (int pass = 0; pass < 2; ++pass) {
    const auto outcome = incremental_sync(engine, c, AccountId("A"), stored(), SyncStrategy::Full,
                                          imap::SelectMode::plain(), 5);
    EXPECT_FALSE(outcome.needs_rebuild);
    EXPECT_EQ(stored().uidnext, 452u) << "pass " << pass;
  }
  c = imap::ImapClient();
  EXPECT_EQ(server.finish(), "");
  auto uids = engine.store->list_message_uids(AccountId("A"), FolderId("inbox"));
  // Sorted because the test does not rely on the order in which the store lists UIDs.
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<uint32_t>{5, 260, 450, 451}));
}

// An empty SEARCH ALL is believed only if SELECT agrees. With 2 EXISTS the answers contradict each
// other and both rows stay; with 0 EXISTS the folder really is empty and both go.
TEST_F(FakeServerSync, EmptyUidSearchRemovesRowsOnlyWhenTheFolderIsEmpty) {
  struct Case {
    uint32_t exists;
    size_t rows_left;
  };
  for (const Case c : {Case{2, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.exists);
    // Puts the two messages back, so that a case does not depend on what the previous one left in
    // the store.
    SetUp();
    const auto outcome = run(R"(
C: A0003 SELECT "INBOX"
S: * )" + std::to_string(c.exists) +
                                 R"( EXISTS
S: * OK [UIDVALIDITY 7] ok
S: * OK [UIDNEXT 3] ok
S: A0003 OK [READ-WRITE] done
C: A0004 UID SEARCH UID 3:*
S: * SEARCH
S: A0004 OK done
C: A0005 UID SEARCH ALL
S: * SEARCH
S: A0005 OK done
)",
                             inbox(3));
    EXPECT_FALSE(outcome.needs_rebuild);
    EXPECT_EQ(engine.store->list_message_uids(AccountId("A"), FolderId("inbox")).size(),
              c.rows_left);
  }
}

}  // namespace
}  // namespace ostrakon::sync
