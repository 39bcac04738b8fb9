// The IMAP client against a scripted server, for what Dovecot will not do on
// demand: injected bytes, refusals, stalls, drops, malformed answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "error/core_error.h"
#include "imap/client.h"
#include "imap/errors.h"
#include "imap/session.h"
#include "imap/uid_set.h"
#include "imap/writer.h"
#include "net/socket.h"
#include "net/tls_config.h"
#include "net/tls_stream.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "testing/temp_dir.h"

namespace ostrakon::imap {
namespace {

using namespace std::chrono_literals;
using testing::FakeImapServer;

// Login and capabilities of a server with UIDPLUS only.
const std::string kLoggedIn = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pa\"ss"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1 UIDPLUS
S: A0002 OK done
)";
// The same, from a server that has MOVE.
const std::string kLoggedInWithMove = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pa\"ss"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1 UIDPLUS MOVE
S: A0002 OK done
)";

class FakeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    certs_ = new testing::TestCertificates(testing::make_test_certificates(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }

  std::unique_ptr<FakeImapServer> serve(const std::string& script) {
    return std::make_unique<FakeImapServer>(
        script, testing::FakeTlsIdentity{certs_->self_signed_cert, certs_->self_signed_key});
  }
  ImapClient client_for(const FakeImapServer& server, Security security = Security::Tls) {
    ImapClient c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.security = security;
    c.login = "user";
    c.password = "pa\"ss";
    c.pinned_cert_sha256 = certs_->self_signed_sha256;
    c.limits.fetch = std::chrono::seconds(1);
    c.limits.inactivity = std::chrono::seconds(1);
    return c;
  }
  static std::string error_of(const std::function<void()>& f) {
    last_error_.reset();
    try {
      f();
    } catch (const CoreError& e) {
      last_error_ = e;
      return e.what();
    }
    return "no error";
  }
  // The origin of the last error error_of caught; its target must be the
  // host the client connected to.
  static Origin last_origin() {
    if (!last_error_) return Origin::none;
    EXPECT_EQ(last_error_->target(), "127.0.0.1") << last_error_->what();
    return last_error_->origin();
  }

  static inline std::optional<CoreError> last_error_;

  static testing::TempDir* dir_;
  static testing::TestCertificates* certs_;
};
testing::TempDir* FakeServer::dir_ = nullptr;
testing::TestCertificates* FakeServer::certs_ = nullptr;

TEST_F(FakeServer, StartTlsDropsBytesInjectedBeforeTheHandshake) {
  // The injected completion would pass for LOGIN's if it survived STARTTLS.
  auto server = serve(R"(
S: * OK plain greeting
C: A0001 STARTTLS
S: A0001 OK Begin TLS
S: A0001 OK injected LOGIN success
TLS
C~ A0001 LOGIN
S: A0001 NO [AUTHENTICATIONFAILED] wrong
)");
  ImapClient c = client_for(*server, Security::StartTls);
  EXPECT_EQ(error_of([&] { c.connect(); }),
            "invalid argument: auth: login failed: NO [AUTHENTICATIONFAILED] wrong");
  EXPECT_FALSE(c.has_session());
  EXPECT_EQ(server->finish(), "");
}

TEST_F(FakeServer, ConnectFailuresAreClassed) {
  struct Case {
    const char* name;
    std::string script;
    Security security;
    std::string error;
    Origin origin;
    std::string password = "pa\"ss";
  } cases[] = {
      {"STARTTLS refused", "S: * OK hi\nC: A0001 STARTTLS\nS: A0001 NO [PRIVACYREQUIRED] not now\n",
       Security::StartTls, "invalid argument: imap-no: [PRIVACYREQUIRED] not now",
       Origin::server_refused},
      {"BYE after greeting", "S: * OK hi\nC: A0001 STARTTLS\nS: * BYE shutting down\nX\n",
       Security::StartTls, "invalid argument: connection lost", Origin::network},
      {"closed before greeting", "X\n", Security::StartTls,
       "invalid argument: io: unexpected end of file", Origin::network},
      {"silent before the greeting", "WAIT 3000\n", Security::StartTls,
       "invalid argument: timeout: no data in 1s waiting for the greeting", Origin::timeout},
      {"handshake with a plain server", "S: * OK plain text where TLS should be\nWAIT 500\n",
       Security::Tls, "invalid argument: io: tls ", Origin::protocol},
      {"silent after STARTTLS", "S: * OK hi\nC: A0001 STARTTLS\nWAIT 3000\n", Security::StartTls,
       "invalid argument: timeout: no data in 1s while starting encryption", Origin::timeout},
      // A dropped connection during LOGIN is a network failure, not a refusal.
      {"drop during LOGIN", "TLS\nS: * OK hi\nC~ A0001 LOGIN\nX\n", Security::Tls,
       "invalid argument: connection lost", Origin::network},
      // Nor is a stalled one; its text names no word that reads as one.
      {"silent during LOGIN", "TLS\nS: * OK hi\nC~ A0001 LOGIN\nWAIT 3000\n", Security::Tls,
       "invalid argument: timeout: no data in 1s while signing in", Origin::timeout},
      {"LOGIN refused with BAD", "TLS\nC~ A0001 LOGIN\nS: A0001 BAD [CLIENTBUG] odd\n",
       Security::Tls, "invalid argument: auth: login failed: BAD [CLIENTBUG] odd",
       Origin::auth_refused},
      {"LOGIN cannot check now", "TLS\nC~ A0001 LOGIN\nS: A0001 NO [UNAVAILABLE] backend down\n",
       Security::Tls, "invalid argument: auth: login failed: NO [UNAVAILABLE] backend down",
       Origin::server_refused},
      // A server echoing the password never gets it into the error text.
      {"LOGIN refused with an echo", "TLS\nC~ A0001 LOGIN\nS: A0001 NO no such password: pa\"ss\n",
       Security::Tls, "invalid argument: auth: login failed: NO no such password: ***",
       Origin::auth_refused},
      // Too short to mask without garbling ("N***"): the free text goes.
      {"short password echoed",
       "TLS\nC~ A0001 LOGIN\nS: A0001 NO [AUTHENTICATIONFAILED] no o here\n", Security::Tls,
       "invalid argument: auth: login failed: NO [AUTHENTICATIONFAILED]", Origin::auth_refused,
       "o"},
      {"short password, code argument", "TLS\nC~ A0001 LOGIN\nS: A0001 NO [ALERT xy] xy\n",
       Security::Tls, "invalid argument: auth: login failed: NO [ALERT]", Origin::auth_refused,
       "xy"},
      {"password that cannot be sent", "TLS\nS: * OK hi\n", Security::Tls,
       "invalid argument: auth: login failed: ", Origin::auth_refused, "a\nb"},
      {"CAPABILITY refused",
       "TLS\nC~ A0001 LOGIN\nS: A0001 OK\nC: A0002 CAPABILITY\nS: A0002 BAD what\n", Security::Tls,
       "invalid argument: protocol/bad: what", Origin::server_refused},
      {"unparsable answer",
       "TLS\nC~ A0001 LOGIN\nS: A0001 OK\nC: A0002 CAPABILITY\nS: * 1 FETCH (UID\nS: A0002 OK\n",
       Security::Tls, "invalid argument: parse: ", Origin::protocol},
  };
  for (const auto& k : cases) {
    auto server = serve(k.script);
    ImapClient c = client_for(*server, k.security);
    c.password = k.password;
    std::string e = error_of([&] { c.connect(); });
    EXPECT_EQ(e.substr(0, k.error.size()), k.error) << k.name << ": " << e;
    EXPECT_EQ(last_origin(), k.origin) << k.name;
    if (k.origin == Origin::timeout) {
      // Classified by words, a stall must read as neither a refused
      // password nor a certificate problem.
      for (const char* word : {"auth", "login", "tls"}) {
        EXPECT_EQ(e.find(word), std::string::npos) << k.name << ": " << e;
      }
    }
    server->finish();
  }
  // A listener that never accepts still completes TCP, and then never
  // answers the handshake.
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ImapClient c;
    c.host = "127.0.0.1";
    c.port = ntohs(addr.sin_port);
    c.pinned_cert_sha256 = certs_->self_signed_sha256;
    c.limits.inactivity = std::chrono::seconds(1);
    std::string e = error_of([&] { c.connect(); });
    EXPECT_EQ(e, "invalid argument: timeout: no data in 1s during the encryption handshake");
    EXPECT_EQ(last_origin(), Origin::timeout);
    ::close(fd);
  }
  // Nothing of a network failure reads as the server's answer.
  ImapClient gone;
  gone.host = "127.0.0.1";
  gone.port = static_cast<uint16_t>(testing::free_port());
  EXPECT_EQ(error_of([&] { gone.connect(); }).rfind("invalid argument: io: connect ", 0), 0u);
  EXPECT_EQ(last_origin(), Origin::network);
}

TEST_F(FakeServer, CaptureReadsTheDigestAndWritesNothing) {
  auto server = serve("TLS\nC: nothing may arrive\n");
  EXPECT_EQ(net::capture_leaf_fingerprint("127.0.0.1", server->port()), certs_->self_signed_sha256);
  // The client closed without sending a byte after the handshake.
  EXPECT_EQ(server->finish(), "fake server: client closed; unread: ");
}

TEST_F(FakeServer, KeepsKnownCapabilitiesInOrderAndDegradesARefusedQresync) {
  auto none = serve(R"(
TLS
C~ A0001 LOGIN
S: A0001 OK
C: A0002 CAPABILITY
S: * CAPABILITY UIDPLUS AUTH=PLAIN imap4rev1 condstore IDLE LITERAL+
S: A0002 OK
)");
  ImapClient a = client_for(*none);
  EXPECT_EQ(a.connect(), (std::vector<std::string>{"IMAP4rev1", "IDLE", "UIDPLUS"}));
  EXPECT_EQ(none->finish(), "");

  auto refused = serve(R"(
TLS
C~ A0001 LOGIN
S: A0001 OK
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1 CONDSTORE QRESYNC ENABLE
S: A0002 OK
C: A0003 ENABLE QRESYNC
S: A0003 NO not today
C: A0004 UID FETCH 5 (UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE MODSEQ BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (REFERENCES)])
S: A0004 OK
)");
  ImapClient b = client_for(*refused);
  EXPECT_EQ(b.connect(), (std::vector<std::string>{"IMAP4rev1", "CONDSTORE"}));
  EXPECT_FALSE(b.qresync_enabled);
  // CONDSTORE still asks for MODSEQ.
  EXPECT_TRUE(b.fetch_envelopes({5}).empty());
  EXPECT_EQ(refused->finish(), "");
}

TEST_F(FakeServer, QresyncSelectExpandsVanishedWithinWhatCanExist) {
  auto server = serve(kLoggedIn + R"(
C: A0003 SELECT "a\"b\\c" (QRESYNC (9 100))
S: * OK [UIDVALIDITY 9] ok
S: * VANISHED (EARLIER) 41,43:45,47:46
S: * VANISHED 41,2147483640:4294967295
S: * 3 FETCH (UID 7 FLAGS (\Seen $Label) MODSEQ (99))
S: * 4 FETCH (UID 8 FLAGS (\Flagged))
S: * 5 FETCH (FLAGS (\Seen))
S: * OK [UIDNEXT 48] next
S: * OK [HIGHESTMODSEQ 120] hi
S: * 12 EXISTS
S: A0003 OK [READ-WRITE] done
C: A0004 SELECT "x" (QRESYNC (9 100))
S: * VANISHED 1:4294967295
S: A0004 OK done
C: A0005 SELECT "x" (QRESYNC (9 100))
S: * VANISHED (EARLIER) 3:x
S: A0005 OK done
C: A0006 SELECT "x" (QRESYNC (9 100))
S: A0006 NO gone
C: A0007 SELECT "x" (QRESYNC (9 100))
S: * OK [HIGHESTMODSEQ 5] x
X
)");
  ImapClient c = client_for(*server);
  c.connect();
  c.qresync_enabled = true;  // as if ENABLE had been accepted
  SelectResult r = c.select("a\"b\\c", SelectMode::qresync(9, 100));
  EXPECT_EQ(r.uidvalidity, 9u);
  EXPECT_EQ(r.uidnext, 48u);
  EXPECT_EQ(r.exists, 12u);
  EXPECT_EQ(r.highestmodseq, 120u);
  // UIDs at or above UIDNEXT cannot exist; the duplicate stays.
  EXPECT_EQ(r.vanished, (std::vector<uint32_t>{41, 43, 44, 45, 46, 47, 41}));
  EXPECT_EQ(r.flag_changes,
            (std::vector<FlagChange>{{7, {Flag::Seen}, 99}, {8, {Flag::Flagged}, 0}}));

  // Without UIDNEXT the expansion would take 16 GB: past its cap the
  // select fails, so the folder is resynchronised in full rather than keeping
  // expunged messages.
  try {
    c.select("x", SelectMode::qresync(9, 100));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::QresyncRejected);
    EXPECT_STREQ(e.what(),
                 "qresync rejected: SELECT QRESYNC failed: VANISHED names more than 4000000 UIDs");
  }

  try {
    c.select("x", SelectMode::qresync(9, 100));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::QresyncRejected);
    EXPECT_STREQ(e.what(), "qresync rejected: SELECT QRESYNC failed: malformed VANISHED");
  }
  try {
    c.select("x", SelectMode::qresync(9, 100));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::QresyncRejected);
    EXPECT_STREQ(e.what(), "qresync rejected: SELECT QRESYNC failed: No");
  }
  EXPECT_EQ(error_of([&] { c.select("x", SelectMode::qresync(9, 100)); }),
            "invalid argument: connection closed during QRESYNC select");
  EXPECT_EQ(server->finish(), "");
}

TEST_F(FakeServer, BodyLiteralsHoldingResponseLinesStayData) {
  const std::string body = "Subject: x\r\n\r\n* 3 EXPUNGE\r\nA0004 OK fake\r\nA0003 OK fake\r\n";
  std::string escaped = body;
  for (size_t at; (at = escaped.find("\r\n")) != std::string::npos;)
    escaped.replace(at, 2, "\\r\\n");
  auto server = serve(kLoggedIn + R"(
C: A0003 UID FETCH 42 (BODY.PEEK[])
S: * 1 FETCH (UID 42 FLAGS (\Seen))
S: * 1 FETCH (UID 42 BODY[] {)" +
                      std::to_string(body.size()) + "}\n" + "S! " + escaped + "\n" + R"(S: )
S: A0003 OK done
C: A0004 UID SEARCH ALL
S: * SEARCH 42 7 42
S: A0004 OK done
C: A0005 UID FETCH 42 (BODY.PEEK[])
S: * 1 FETCH (UID 42 BODY[] {100}
S! only part of it
X
)");
  ImapClient c = client_for(*server);
  c.connect();
  EXPECT_EQ(c.fetch_body(42), body);
  EXPECT_EQ(c.search_all_uids(), (std::vector<uint32_t>{7, 42}));
  EXPECT_EQ(error_of([&] { c.fetch_body(42); }), "invalid argument: connection lost");
  EXPECT_EQ(server->finish(), "");
}

TEST_F(FakeServer, FetchTimeoutDropsTheSession) {
  auto server = serve(kLoggedIn + R"(
C: A0003 UID FETCH 42 (BODY.PEEK[])
S: * 1 FETCH (UID 42 BODY[] {100}
S! the first bytes of a literal, then silence
WAIT 3000
)");
  ImapClient c = client_for(*server);
  c.connect();
  EXPECT_EQ(error_of([&] { c.fetch_body(42); }),
            "invalid argument: timeout: fetch body uid 42 in 1s");
  EXPECT_FALSE(c.has_session());
  EXPECT_EQ(error_of([&] { c.search_all_uids(); }), "invalid argument: imap: not connected");
  server->finish();
}

TEST_F(FakeServer, IdleKeepAlivesDoNotEndTheWait) {
  auto server = serve(kLoggedIn + R"(
C: A0003 IDLE
S: * 2 EXPUNGE
S: + idling
WAIT 300
S: * OK Still here
WAIT 300
S: * OK Still here
C: DONE
S: A0003 OK Idle done
C: A0004 IDLE
S: + idling
S: * 5 EXISTS
C: DONE
S: A0004 OK done
C: A0005 IDLE
S: A0005 BAD no idle here
C: A0006 CAPABILITY
)");
  ImapClient c = client_for(*server);
  c.connect();
  EXPECT_EQ(c.idle_wait(1), IdleOutcome::TimedOut);
  EXPECT_EQ(c.idle_wait(30), IdleOutcome::NewData);
  EXPECT_EQ(error_of([&] { c.idle_wait(1); }), "invalid argument: protocol/bad: no idle here");
  EXPECT_FALSE(c.has_session());
  EXPECT_EQ(error_of([&] { c.select("INBOX", SelectMode::plain()); }),
            "invalid argument: imap: not connected");
  server->finish();
}

TEST_F(FakeServer, MessageCommandsWriteTheirExactTexts) {
  auto server = serve(kLoggedInWithMove + R"(
C: A0003 UID FETCH 8 (UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (REFERENCES)])
S: * 1 FETCH (FLAGS (\Seen))
S: A0003 OK
C: A0004 UID STORE 8:9 -FLAGS (\Seen \Flagged)
S: * 1 FETCH (FLAGS ())
S: A0004 OK
C: A0005 UID MOVE 3:5,10 "Archive \"old\""
S: A0005 OK
C: A0006 APPEND "Sent" (\Seen) {5}
S: + go
C# 5
C: 
S: A0006 OK [APPENDUID 1 9] done
C: A0007 APPEND "Drafts" {5}
S: A0007 NO [OVERQUOTA] full
C: A0008 UID FETCH 7 (BODY.PEEK[2.1])
S: * 1 FETCH (UID 7 BODY[2] "other")
S: * 1 FETCH (UID 7 BODY[2.1] "part")
S: A0008 OK
C: A0009 SELECT "Trash"
S: A0009 OK
C: A0010 UID STORE 4 +FLAGS (\Deleted)
S: A0010 OK
C: A0011 UID EXPUNGE 4
S: A0011 OK
C: A0012 UID SEARCH UID 101:*
S: * SEARCH 100
S: A0012 OK
C: A0013 UID FETCH 1:* (FLAGS) (CHANGEDSINCE 77)
S: * 1 FETCH (UID 3 FLAGS (\Answered) MODSEQ (80))
S: A0013 OK
)");
  ImapClient c = client_for(*server);
  c.connect();
  EXPECT_TRUE(c.fetch_envelopes({8}).empty());  // the answer had no UID
  c.store_flags({9, 8}, {Flag::Seen, Flag::Flagged}, StoreMode::Remove);
  c.move_messages({5, 3, 4, 10, 3}, "Archive \"old\"");
  EXPECT_EQ(c.append("Sent", {Flag::Seen}, "hello"), 9u);  // the UID of [APPENDUID 1 9]
  EXPECT_EQ(error_of([&] { c.append("Drafts", {}, "hello"); }),
            "invalid argument: imap-no: [OVERQUOTA] full");
  EXPECT_EQ(c.fetch_part(7, "2.1"), "part");
  c.expunge("Trash", {4});
  EXPECT_TRUE(c.search_new_uids(101).empty());
  EXPECT_EQ(c.fetch_flag_changes(77), (std::vector<FlagChange>{{3, {Flag::Answered}, 80}}));
  EXPECT_EQ(server->finish(), "");
}

// The new UIDs come from COPYUID, untagged (MOVE) or tagged (a MOVE done as a
// COPY); a code naming more UIDs than were moved is not believed.
TEST_F(FakeServer, MoveAnswersTheNewUidsAndSearchFindsAMessageId) {
  auto server = serve(kLoggedInWithMove + R"(
C: A0003 UID MOVE 3:5 "Trash"
S: * OK [COPYUID 7 3:5 20,22:23] moved
S: * 1 EXPUNGE
S: * 1 EXPUNGE
S: * 1 EXPUNGE
S: A0003 OK done
C: A0004 UID MOVE 6 "Trash"
S: * OK [COPYUID 7 1:100000 1:100000] too many
S: A0004 OK
C: A0005 UID MOVE 7 "Trash"
S: A0005 OK [COPYUID 7 7 30] copied
C: A0006 UID MOVE 8 "Trash"
S: * OK [COPYUID 7 8 *] star
S: A0006 OK
C: A0007 UID SEARCH HEADER Message-ID "<a\"b@x>"
S: * SEARCH 4
S: A0007 OK
)");
  ImapClient c = client_for(*server);
  c.connect();
  EXPECT_EQ(c.move_messages({5, 3, 4}, "Trash").moved,
            (std::vector<MovedUid>{{3, 20}, {4, 22}, {5, 23}}));
  EXPECT_TRUE(c.move_messages({6}, "Trash").moved.empty());
  EXPECT_EQ(c.move_messages({7}, "Trash").moved, (std::vector<MovedUid>{{7, 30}}));
  EXPECT_TRUE(c.move_messages({8}, "Trash").moved.empty());
  EXPECT_EQ(c.search_message_id("<a\"b@x>"), std::vector<uint32_t>{4});
  // A header no quoted string can carry is never put on the wire.
  EXPECT_TRUE(c.search_message_id("<a@x>\r\nA9 LOGOUT").empty());
  EXPECT_EQ(server->finish(), "");
}

// Without MOVE a long set goes over several COPY commands. A copy refused
// after others were made does not fail the move: the copies stand and their
// originals go, and the rest is named as not moved, with the refusal. A
// refusal of the first COPY is the move's, with nothing else sent.
TEST_F(FakeServer, AMoveByCopyRefusedPartWayKeepsTheCopiesMade) {
  std::vector<uint32_t> uids;
  for (uint32_t u = 1; u <= 6000; u += 2) uids.push_back(u);
  const auto sets = split_uid_set(uids);
  ASSERT_EQ(sets.size(), 2u);
  auto server =
      serve(kLoggedIn + "C: A0003 UID COPY " + sets[0] + " \"Dest\"\nS: A0003 OK done\n" +
            "C: A0004 UID COPY " + sets[1] + " \"Dest\"\nS: A0004 NO [OVERQUOTA] full\n" +
            "C: A0005 UID STORE " + sets[0] + " +FLAGS.SILENT (\\Deleted)\nS: A0005 OK\n" +
            "C: A0006 UID EXPUNGE " + sets[0] + "\nS: A0006 OK\n" +
            "C: A0007 UID COPY 1 \"Full\"\n" + "S: A0007 NO [OVERQUOTA] full\n");
  ImapClient c = client_for(*server);
  c.connect();
  const MoveOutcome outcome = c.move_messages(uids, "Dest");
  const auto second = expand_uid_set(sets[1], uids.size());
  EXPECT_EQ(outcome.not_moved, second);
  ASSERT_TRUE(outcome.failure);
  EXPECT_STREQ(outcome.failure->what(), "invalid argument: imap-no: [OVERQUOTA] full");
  EXPECT_TRUE(outcome.left_in_source.empty());
  EXPECT_TRUE(outcome.moved.empty());
  EXPECT_EQ(error_of([&] { c.move_messages({1}, "Full"); }),
            "invalid argument: imap-no: [OVERQUOTA] full");
  EXPECT_EQ(server->finish(), "");
}

// A number the server sent that does not fit its field fails the command;
// the answer was read to its end, so the session goes on.
TEST_F(FakeServer, NumbersOutOfRangeFailTheSelect) {
  struct Case {
    const char* name;
    const char* response;
    bool qresync;
    const char* error;
  } cases[] = {
      {"UIDVALIDITY above 32 bits", "* OK [UIDVALIDITY 4294967296] x", false,
       "invalid argument: parse: UIDVALIDITY 4294967296 out of range"},
      {"UIDNEXT of 20 digits", "* OK [UIDNEXT 99999999999999999999] x", false,
       "invalid argument: parse: bad number in [UIDNEXT 99999999999999999999]"},
      {"EXISTS above 32 bits", "* 4294967296 EXISTS", false,
       "invalid argument: parse: EXISTS 4294967296 out of range"},
      {"UIDVALIDITY not a number", "* OK [UIDVALIDITY x1] x", false,
       "invalid argument: parse: bad number in [UIDVALIDITY x1]"},
      {"QRESYNC, UIDVALIDITY above 32 bits", "* OK [UIDVALIDITY 4294967296] x", true,
       "invalid argument: parse: UIDVALIDITY 4294967296 out of range"},
      {"QRESYNC, EXISTS above 32 bits", "* 4294967297 EXISTS", true,
       "invalid argument: parse: EXISTS 4294967297 out of range"},
  };
  for (const auto& k : cases) {
    const std::string select =
        k.qresync ? "SELECT \"INBOX\" (QRESYNC (9 100))" : "SELECT \"INBOX\"";
    auto server = serve(kLoggedIn + "C: A0003 " + select + "\nS: " + k.response +
                        "\nS: * OK [UIDNEXT 5] n\nS: A0003 OK done\n"
                        "C: A0004 UID SEARCH ALL\nS: * SEARCH 3\nS: A0004 OK done\n");
    ImapClient c = client_for(*server);
    c.connect();
    c.qresync_enabled = k.qresync;
    const SelectMode mode = k.qresync ? SelectMode::qresync(9, 100) : SelectMode::plain();
    EXPECT_EQ(error_of([&] { c.select("INBOX", mode); }), k.error) << k.name;
    EXPECT_EQ(last_origin(), Origin::protocol) << k.name;
    EXPECT_EQ(c.search_all_uids(), (std::vector<uint32_t>{3})) << k.name;
    EXPECT_EQ(server->finish(), "") << k.name;
  }
}

// Sections are matched as parsed: the server may write a part id without
// the leading zero it was asked with, or field names in its own case and
// quoting.
TEST_F(FakeServer, SectionsMatchAsParsed) {
  auto server = serve(kLoggedIn + R"(
C: A0003 UID FETCH 7 (BODY.PEEK[01])
S: * 1 FETCH (UID 7 BODY[1] "first part")
S: A0003 OK
C: A0004 UID FETCH 7 (BODY.PEEK[02.1])
S: * 1 FETCH (UID 7 BODY[2.1.HEADER] "not the part")
S: * 1 FETCH (UID 7 BODY[2.1]<0> "only a piece")
S: A0004 OK
C: A0005 UID FETCH 8 (UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (REFERENCES)])
S: * 1 FETCH (UID 8 BODY[HEADER.FIELDS ("References")] "References: <a@x>")
S: * 2 FETCH (UID 9 body[header.fields (references)] "References: <b@x>")
S: * 3 FETCH (UID 10 BODY[HEADER.FIELDS (REFERENCES IN-REPLY-TO)] "References: <c@x>")
S: A0005 OK
)");
  ImapClient c = client_for(*server);
  c.connect();
  EXPECT_EQ(c.fetch_part(7, "01"), "first part");
  const std::string missing_id = "02.1";
  EXPECT_EQ(error_of([&] { c.fetch_part(7, missing_id); }),
            "invalid argument: no part " + missing_id + " for uid 7");
  EXPECT_EQ(last_origin(), Origin::protocol);
  auto envs = c.fetch_envelopes({8});
  ASSERT_EQ(envs.size(), 3u);
  EXPECT_EQ(envs[0].references, (std::vector<std::string>{"<a@x>"}));
  EXPECT_EQ(envs[1].references, (std::vector<std::string>{"<b@x>"}));
  EXPECT_TRUE(envs[2].references.empty());
  EXPECT_EQ(server->finish(), "");
}

// A line of 8 MiB of one-letter flags would cost many times its size once
// parsed: it fails as unreadable, and the session goes.
TEST_F(FakeServer, AHugeLineOfTinyValuesDropsTheSession) {
  std::string line = "* 1 FETCH (UID 4 FLAGS (";
  while (line.size() < (8u << 20)) line += "a ";
  line += "))";
  auto server = serve(kLoggedIn + "C: A0003 UID FETCH 4 (FLAGS)\nS: " + line +
                      "\nS: A0003 OK done\nWAIT 200\n");
  ImapClient c = client_for(*server);
  // Eight megabytes take a while on a busy machine.
  c.limits.fetch = std::chrono::seconds(60);
  c.limits.inactivity = std::chrono::seconds(60);
  c.connect();
  std::string e = error_of([&] { c.fetch_flags({4}); });
  EXPECT_EQ(e, "invalid argument: parse: more than 500000 values in one response");
  EXPECT_EQ(last_origin(), Origin::protocol);
  EXPECT_FALSE(c.has_session());
  server->finish();
}

// A server that sends one line and never ends it: refused as soon as the
// line passes its cap, while the bytes still stream in, and the buffer that
// held it stayed within the cap and a read's worth more. The cap itself is
// held to what such a line may cost the process: no line the reader takes
// needs more than 8 MiB, so 16 MiB is the most it may grow by.
TEST_F(FakeServer, AnEndlessLineIsRefusedAtItsCap) {
  constexpr size_t kMostGrowth = 16u << 20;
  const std::string endless(kMostGrowth + (8u << 20), 'x');
  FakeImapServer server("S! * OK " + endless + "\nWAIT 60000\n");  // plain TCP: no TLS step
  Session session(net::Stream(net::connect_tcp("127.0.0.1", server.port(), 20s)));
  try {
    session.read(net::Clock::now() + 60s);
    ADD_FAILURE() << "no error";
  } catch (const ImapFailure& f) {
    EXPECT_STREQ(map_imap_err(f).what(), "invalid argument: parse: response line too long");
  }
  EXPECT_TRUE(session.broken());
  EXPECT_GT(session.stream().buffer_high_water(), kMaxLineBytes);
  EXPECT_LE(session.stream().buffer_high_water(), kMaxLineBytes + (256u << 10));
  EXPECT_LE(session.stream().buffer_high_water(), kMostGrowth + (256u << 10));
}

}  // namespace
}  // namespace ostrakon::imap
