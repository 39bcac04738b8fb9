// The IMAP client against a real Dovecot with CONDSTORE, QRESYNC, UIDPLUS.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "error/core_error.h"
#include "imap/client.h"
#include "net/tls_config.h"
#include "testing/dovecot.h"

namespace ostrakon::imap {
namespace {

using testing::Dovecot;
using testing::make_message;

// Runs the IMAP client over encrypted connections to a live Dovecot server and checks both what
// the client reports and what the server then holds. One server instance is shared by the tests,
// so mailboxes outlive the test that made them and a test needs names no other test fills. A test
// typically prepares mail through the server handle, connects a client, issues commands, and
// compares the results with the server's own view. Failures pass through a helper that turns the
// caught error into text and keeps it, so its origin and host can be asked for before the next
// failing call replaces it.
class ImapPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Dovecot(); }
  // A missing or broken Dovecot fails every test here; it never skips them.
  void SetUp() override { ASSERT_NE(server_, nullptr) << "Dovecot did not start"; }
  static void TearDownTestSuite() {
    delete server_;
    // Back to null, so that the check in SetUp would catch a later set-up that failed to assign a
    // new server.
    server_ = nullptr;
  }
  // Runs even when a fatal assertion ended the test early, so a CA added by one test cannot make
  // certificates acceptable in the next.
  void TearDown() override { net::clear_test_trust_anchors(); }

  // Builds a client without connecting it, so a test can spoil one setting and see what connect()
  // makes of it. Port and security are chosen together here; changing only `security` afterwards
  // leaves the port as it was.
  static ImapClient client(Security security = Security::Tls) {
    ImapClient c;
    c.host = "127.0.0.1";
    c.port = security == Security::Tls ? server_->tls_port() : server_->starttls_port();
    c.security = security;
    c.login = server_->user();
    c.password = server_->password();
    // The pin is what makes the self-signed certificate acceptable: the trust test clears it and
    // verification fails.
    c.pinned_cert_sha256 = server_->self_signed_sha256();
    return c;
  }
  static ImapClient connected() {
    ImapClient c = client();
    c.connect();
    return c;
  }
  // Runs `f` and returns the error's text, or "no error", which makes a missing failure show up as
  // a plain text mismatch. Only CoreError is caught; another exception type goes on to fail the
  // test.
  static std::string error_of(const std::function<void()>& f) {
    // Cleared first, so that after a call that succeeds raised() does not answer with an older
    // error.
    last_error_.reset();
    try {
      f();
    } catch (const CoreError& e) {
      last_error_ = e;
      return e.what();
    }
    return "no error";
  }
  // Origin and host of the last error error_of caught.
  static std::pair<Origin, std::string> raised() {
    // The empty host tells "nothing was caught" from an error whose origin is itself Origin::none,
    // as with the plaintext refusal, which still names its host.
    if (!last_error_) return {Origin::none, ""};
    return {last_error_->origin(), last_error_->target().value_or("")};
  }
  static inline std::optional<CoreError> last_error_;
  // A fresh mailbox holding `n` messages with subjects "m1" … "mN".
  static std::string mailbox_with(const std::string& name, int n) {
    server_->create_mailbox(name);
    // Deliveries into a new mailbox take UIDs 1 to n in order. Tests rely on it: after four
    // messages UIDNEXT is 5, and subject "m2" is UID 2.
    for (int i = 1; i <= n; ++i) server_->deliver(name, make_message("m" + std::to_string(i)));
    return name;
  }

  static Dovecot* server_;
};
Dovecot* ImapPeer::server_ = nullptr;

TEST_F(ImapPeer, ConnectsOverBothSecuritiesAndEnablesQresync) {
  for (Security sec : {Security::Tls, Security::StartTls}) {
    ImapClient c = client(sec);
    auto caps = c.connect();
    // Compared whole and in order: connect() answers the capabilities it knows in an order of its
    // own, not the one the server sent.
    EXPECT_EQ(caps, (std::vector<std::string>{"IMAP4rev1", "QRESYNC", "CONDSTORE", "IDLE", "NOTIFY",
                                              "SPECIAL-USE", "MOVE", "UIDPLUS"}));
    EXPECT_TRUE(c.qresync_enabled);
    EXPECT_EQ(c.capabilities, caps);
    // A second connect reuses the session: no second LOGIN (which Dovecot
    // would refuse after authentication).
    EXPECT_EQ(c.connect(), caps);
    // A real command after the second connect shows that the reused session still works.
    EXPECT_EQ(c.list_folders().empty(), false);
  }
}

TEST_F(ImapPeer, TrustFailuresAndLoginFailuresKeepTheirClasses) {
  ImapClient wrong_pin = client();
  // The digest of a different certificate from the one presented, so the handshake itself can work
  // and only the pin comparison fails.
  wrong_pin.pinned_cert_sha256 = server_->ca_signed_sha256();
  std::string e = error_of([&] { wrong_pin.connect(); });
  // rfind with position 0 can match only at the start, which makes this a prefix test. The rest of
  // the text is left open here and checked by a search for the part that matters.
  EXPECT_EQ(e.rfind("invalid argument: io: tls ", 0), 0u) << e;
  EXPECT_NE(e.find("certificate fingerprint mismatch"), std::string::npos) << e;
  EXPECT_FALSE(wrong_pin.has_session());
  EXPECT_EQ(raised(), std::make_pair(Origin::tls_trust, std::string("127.0.0.1")));

  ImapClient unpinned = client();
  unpinned.pinned_cert_sha256.reset();
  e = error_of([&] { unpinned.connect(); });
  EXPECT_EQ(e.rfind("invalid argument: io: tls certificate verify failed", 0), 0u) << e;
  EXPECT_EQ(raised(), std::make_pair(Origin::tls_trust, std::string("127.0.0.1")));

  // Ordinary trust by name, with the test CA as an anchor.
  net::add_test_trust_anchor(server_->ca_pem());
  ImapClient by_name = client(Security::StartTls);
  // With no pin, the certificate has to chain to the anchor just added and also fit the name
  // dialled, hence a host name instead of the address.
  by_name.host = "localhost";
  by_name.pinned_cert_sha256.reset();
  EXPECT_NO_THROW(by_name.connect());

  // (A refused password is tried on the other instance: Dovecot slows down
  // every later login from an address that failed one.)
  ImapClient crlf = client();
  // Sent as it stands, the CRLF would end the LOGIN line and the rest would arrive as a command of
  // its own. The client's own check stops it, yet the error keeps the class of a refused login.
  crlf.password = "secret\r\nA2 LOGOUT";
  e = error_of([&] { crlf.connect(); });
  EXPECT_EQ(e, "invalid argument: auth: login failed: string contains CR or LF");
  EXPECT_EQ(raised(), std::make_pair(Origin::auth_refused, std::string("127.0.0.1")));

  ImapClient plain = client();
  plain.security = Security::None;
  EXPECT_EQ(error_of([&] { plain.connect(); }), "invalid argument: plaintext IMAP disabled");
  EXPECT_EQ(raised(), std::make_pair(Origin::none, std::string("127.0.0.1")));

  ImapClient refused = client();
  // A port with no listener, so the TCP connect is refused at once and no TLS or IMAP step is
  // reached.
  refused.port = static_cast<uint16_t>(testing::free_port());
  EXPECT_EQ(error_of([&] { refused.connect(); }),
            "invalid argument: io: connect connection refused");
  EXPECT_EQ(raised(), std::make_pair(Origin::network, std::string("127.0.0.1")));

  ImapClient bad_host = client();
  // A space cannot occur in a resolvable host name. Only the prefix is compared, since the wording
  // after it depends on the resolver.
  bad_host.host = "bad host";
  e = error_of([&] { bad_host.connect(); });
  EXPECT_EQ(e.rfind("invalid argument: io: connect ", 0), 0u) << e;
  EXPECT_EQ(raised(), std::make_pair(Origin::network, std::string("bad host")));
}

TEST_F(ImapPeer, ListsFoldersWithRolesAndReadableNames) {
  server_->create_mailbox("Отправленные");
  server_->create_mailbox("Projects/2024");
  ImapClient c = connected();
  auto folders = c.list_folders();
  // Answers an empty RawFolder for a missing path, so the comparison of paths fails readably
  // instead of end() being dereferenced.
  auto find = [&](const std::string& path) {
    auto it = std::find_if(folders.begin(), folders.end(), [&](auto& f) { return f.path == path; });
    return it == folders.end() ? RawFolder{} : *it;
  };
  struct Case {
    const char* path;
    SpecialUse role;
  } cases[] = {{"INBOX", SpecialUse::Inbox},       {"Sent", SpecialUse::Sent},
               {"Drafts", SpecialUse::Drafts},     {"Trash", SpecialUse::Trash},
               {"Junk", SpecialUse::Junk},         {"Archive", SpecialUse::Archive},
               {"Projects/2024", SpecialUse::None}};
  for (const auto& k : cases) {
    RawFolder f = find(k.path);
    EXPECT_EQ(f.path, k.path);
    EXPECT_EQ(f.special_use, k.role) << k.path;
    EXPECT_TRUE(f.subscribed);
  }
  // The wire form is modified UTF-7: UTF-16BE in base64 between "&" and "-", with a comma in place
  // of the slash. The first letter is 04 1E and the second starts with 04; those three bytes
  // encode as "BB4E".
  RawFolder cyr = find("&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-");
  EXPECT_EQ(cyr.name, "Отправленные");
  // The byte-exact path is what commands use.
  EXPECT_EQ(c.select(cyr.path, SelectMode::plain()).exists, 0u);
}

TEST_F(ImapPeer, SelectFormsReportStateAndQresyncChanges) {
  const std::string box = mailbox_with("SelectBox", 4);
  ImapClient c = connected();
  SelectResult plain = c.select(box, SelectMode::plain());
  EXPECT_EQ(plain.exists, 4u);
  EXPECT_EQ(plain.uidnext, 5u);
  EXPECT_GT(plain.uidvalidity, 0u);
  EXPECT_TRUE(plain.vanished.empty());

  SelectResult cond = c.select(box, SelectMode::condstore());
  // Fatal, because the value is dereferenced below as the starting point for QRESYNC.
  ASSERT_TRUE(cond.highestmodseq);

  // Changes behind the client's back.
  server_->add_flags(box, 2, "\\Seen $Label");
  // These are UIDs, not positions: once 1 is gone, position 3 would be UID 4, while the vanished
  // list below expects 3.
  server_->expunge(box, "1");
  server_->expunge(box, "3");
  // Hands back the state remembered from the CONDSTORE select, so the answer holds only what
  // happened since: two UIDs gone and one flag change.
  SelectResult q = c.select(box, SelectMode::qresync(cond.uidvalidity, *cond.highestmodseq));
  EXPECT_EQ(q.exists, 2u);
  EXPECT_EQ(q.uidvalidity, cond.uidvalidity);
  EXPECT_GT(*q.highestmodseq, *cond.highestmodseq);
  std::vector<uint32_t> vanished = q.vanished;
  std::sort(vanished.begin(), vanished.end());
  EXPECT_EQ(vanished, (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(q.flag_changes.size(), 1u);
  EXPECT_EQ(q.flag_changes[0].uid, 2u);
  // The server also set $Label, a keyword with no place in this result; only the system flag comes
  // through.
  EXPECT_EQ(q.flag_changes[0].flags, std::vector<Flag>{Flag::Seen});
  EXPECT_GT(q.flag_changes[0].modseq, *cond.highestmodseq);

  // A changed UIDVALIDITY: OK without changes, the new value reported.
  SelectResult stale = c.select(box, SelectMode::qresync(cond.uidvalidity + 7, 1));
  EXPECT_EQ(stale.uidvalidity, cond.uidvalidity);
  EXPECT_TRUE(stale.vanished.empty());

  std::string e = error_of([&] { c.select("NoSuchBox", SelectMode::plain()); });
  EXPECT_EQ(e.rfind("invalid argument: imap-no: ", 0), 0u) << e;
  // A failed select leaves the session usable.
  EXPECT_EQ(c.select(box, SelectMode::plain()).exists, 2u);
  for (auto mode : {SelectMode::plain(), SelectMode::condstore(), SelectMode::qresync(1, 1)}) {
    e = error_of([&] { c.select("a\r\nA9 LOGOUT", mode); });
    EXPECT_EQ(e, "invalid argument: imap: mailbox name contains CR or LF");
  }
  // Had the text after the CRLF reached the server as a command, LOGOUT would have ended the
  // session.
  EXPECT_TRUE(c.has_session());
}

TEST_F(ImapPeer, FetchesEnvelopesFlagsBodiesAndParts) {
  const std::string box = "FetchBox";
  server_->create_mailbox(box);
  server_->deliver(box,
                   make_message("Первое письмо", "=?utf-8?B?0JjQstCw0L0=?= <ivan@example.org>"));
  const std::string multipart =
      "From: a@example.org\r\nSubject: with file\r\nMessage-ID: <x@y>\r\n"
      "References: <r1@x>\r\n <r2@x> junk <r3@x>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "hello\r\n--b\r\nContent-Type: application/pdf; name=a.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n";
  server_->deliver(box, multipart);
  ImapClient c = connected();
  c.select(box, SelectMode::condstore());

  // UID 2 is asked for twice and out of order, yet must come back once.
  auto envs = c.fetch_envelopes({2, 1, 2});
  ASSERT_EQ(envs.size(), 2u);
  std::sort(envs.begin(), envs.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
  EXPECT_EQ(envs[0].uid, 1u);
  EXPECT_TRUE(envs[0].modseq);
  ASSERT_EQ(envs[0].from.size(), 1u);
  EXPECT_EQ(envs[0].from[0].email, "ivan@example.org");
  EXPECT_TRUE(envs[0].size && *envs[0].size > 0);
  EXPECT_FALSE(envs[0].has_attachments);
  EXPECT_TRUE(envs[1].has_attachments);
  EXPECT_EQ(envs[1].message_id, "<x@y>");
  // The header is folded over two lines and has a stray word between the ids; unfolding and
  // picking out the bracketed ids leaves three.
  EXPECT_EQ(envs[1].references, (std::vector<std::string>{"<r1@x>", "<r2@x>", "<r3@x>"}));

  EXPECT_EQ(c.fetch_body(2), multipart);
  // The next command first reads the body's late completion.
  EXPECT_EQ(c.fetch_part(2, "1"), "hello");
  // The part comes back as transferred, still in base64; decoding is left to the caller.
  EXPECT_EQ(c.fetch_part(2, "2"), "JVBERg==");
  EXPECT_EQ(error_of([&] { c.fetch_part(2, "1..2"); }),
            "invalid argument: imap: invalid part id \"1..2\"");
  // A UID that does not exist is no error in IMAP: the server completes with OK and no data. The
  // client turns that silence into an error.
  EXPECT_EQ(error_of([&] { c.fetch_body(99); }), "invalid argument: no body for uid 99");
  EXPECT_EQ(error_of([&] { c.fetch_part(99, "1"); }), "invalid argument: no part 1 for uid 99");

  // The mod-sequence is taken before the stores, so that fetch_flag_changes can later be asked for
  // what came after it.
  auto before = c.select(box, SelectMode::condstore());
  c.store_flags({1, 2}, {Flag::Seen, Flag::Flagged}, StoreMode::Add);
  c.store_flags({2}, {Flag::Seen}, StoreMode::Remove);
  auto flags = c.fetch_flags({1, 2});
  ASSERT_EQ(flags.size(), 2u);
  std::sort(flags.begin(), flags.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
  // Flags carry no order, so they are sorted by enum value, where Seen comes before Flagged.
  std::sort(flags[0].flags.begin(), flags[0].flags.end());
  EXPECT_EQ(flags[0].flags, (std::vector<Flag>{Flag::Seen, Flag::Flagged}));
  EXPECT_EQ(flags[1].flags, std::vector<Flag>{Flag::Flagged});
  auto changes = c.fetch_flag_changes(*before.highestmodseq);
  // Message 2 was changed twice but counts once: the answer gives the current state per message,
  // not a log of stores.
  EXPECT_EQ(changes.size(), 2u);
  for (const auto& ch : changes) EXPECT_GT(ch.modseq, *before.highestmodseq);
  c.store_flags({1}, {}, StoreMode::Replace);
  EXPECT_TRUE(c.fetch_flags({1}).at(0).flags.empty());

  EXPECT_EQ(c.search_all_uids(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(c.search_new_uids(2), std::vector<uint32_t>{2});
  // "3:*" matches the highest UID even when it is below 3.
  EXPECT_TRUE(c.search_new_uids(3).empty());
}

TEST_F(ImapPeer, LongUidSetsAreSplitAndMerged) {
  const std::string box = mailbox_with("SplitBox", 3);
  ImapClient c = connected();
  c.select(box, SelectMode::plain());
  // 30,000 scattered UIDs make a set of about 190 KB, far over Dovecot's
  // 64 KiB command line.
  std::vector<uint32_t> uids;
  // Odd numbers only, so no two neighbours can fold into a range and the set stays as long as
  // possible: 1, 3, 5 up to 59999.
  for (uint32_t u = 1; u <= 60000; u += 2) uids.push_back(u);
  // Added last and out of order, it joins 1 and 3 to the range 1:3. With three messages in the
  // mailbox, the other UIDs match nothing.
  uids.push_back(2);
  auto flags = c.fetch_flags(uids);
  std::vector<uint32_t> got;
  for (auto& f : flags) got.push_back(f.uid);
  std::sort(got.begin(), got.end());
  // Three UIDs with no repeats show that the answers of the separate commands were joined without
  // loss or doubling.
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
  c.store_flags(uids, {Flag::Flagged}, StoreMode::Add);
  EXPECT_EQ(c.fetch_envelopes(uids).size(), 3u);
  for (auto& f : c.fetch_flags({1, 2, 3})) EXPECT_EQ(f.flags, std::vector<Flag>{Flag::Flagged});
}

TEST_F(ImapPeer, MovesAppendsAndExpunges) {
  const std::string box = mailbox_with("MoveBox", 3);
  // Quotes and a backslash in the name check that the client escapes it; unescaped, the quoted
  // string would end early.
  server_->create_mailbox("Dest \"q\" \\x");
  ImapClient c = connected();
  c.select(box, SelectMode::plain());
  c.move_messages({1}, "Dest \"q\" \\x");
  EXPECT_EQ(server_->uids("Dest \"q\" \\x").size(), 1u);
  EXPECT_EQ(server_->uids(box), (std::vector<uint32_t>{2, 3}));
  std::string e = error_of([&] { c.move_messages({2}, "Nowhere"); });
  EXPECT_EQ(e.rfind("invalid argument: imap-no: ", 0), 0u) << e;

  const std::string msg = make_message("appended");
  // Dovecot has UIDPLUS: each append answers the UID it took.
  const auto first = c.append("Sent", {Flag::Seen}, msg);
  const auto second = c.append("Sent", {}, msg);
  ASSERT_TRUE(first && second);
  c.select("Sent", SelectMode::plain());
  auto sent = c.search_all_uids();
  std::sort(sent.begin(), sent.end());
  // Holds only while no other test puts mail into "Sent", as the comparison covers the whole
  // mailbox.
  EXPECT_EQ(sent, (std::vector<uint32_t>{*first, *second}));
  ASSERT_EQ(sent.size(), 2u);
  auto flags = c.fetch_flags(sent);
  std::sort(flags.begin(), flags.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
  EXPECT_EQ(flags[0].flags, std::vector<Flag>{Flag::Seen});
  EXPECT_TRUE(flags[1].flags.empty());
  EXPECT_EQ(c.fetch_body(sent[0]), msg);
  e = error_of([&] { c.append("NoSuchBox", {}, msg); });
  EXPECT_EQ(e.rfind("invalid argument: imap-no: [TRYCREATE]", 0), 0u) << e;

  // UID EXPUNGE removes only the given UIDs, even with another \Deleted.
  server_->add_flags(box, 3, "\\Deleted");
  // The session still has "Sent" selected, so expunge selects `box` itself, marks UID 2 as
  // \Deleted and expunges that UID alone.
  c.expunge(box, {2});
  EXPECT_EQ(server_->uids(box), std::vector<uint32_t>{3});
  // Empty lists send nothing, even without a session.
  ImapClient idle;
  EXPECT_NO_THROW(idle.expunge(box, {}));
  EXPECT_NO_THROW(idle.store_flags({}, {Flag::Seen}, StoreMode::Add));
  EXPECT_NO_THROW(idle.move_messages({}, box));
  EXPECT_TRUE(idle.fetch_envelopes({}).empty());
  EXPECT_TRUE(idle.fetch_flags({}).empty());
  // A search has no empty list to stop at, so here the missing session does show.
  EXPECT_EQ(error_of([&] { idle.search_all_uids(); }), "invalid argument: imap: not connected");
}

TEST_F(ImapPeer, IdleEndsOnNewMailOnTimeAndOnAWake) {
  const std::string box = mailbox_with("IdleBox", 1);
  ImapClient c = connected();
  c.select(box, SelectMode::plain());
  EXPECT_EQ(c.idle_wait(1), IdleOutcome::TimedOut);
  ASSERT_TRUE(c.has_session());

  // The delay gives the main thread time to enter IDLE, so the mail arrives during the wait. The
  // 30 seconds below are only an upper bound.
  std::thread deliver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server_->deliver(box, make_message("new"));
  });
  EXPECT_EQ(c.idle_wait(30), IdleOutcome::NewData);
  deliver.join();
  EXPECT_EQ(c.select(box, SelectMode::plain()).exists, 2u);

  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  c.idle_interrupts = {wake};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t one = 1;
    // An eventfd takes its counter as exactly eight bytes; the write makes the descriptor
    // readable, which is what ends the wait.
    EXPECT_EQ(write(wake, &one, sizeof one), 8);
  });
  // A wake gives the same outcome as new mail; what differs is the session, which is gone
  // afterwards.
  EXPECT_EQ(c.idle_wait(30), IdleOutcome::NewData);
  waker.join();
  // Closed only after the wait has returned and the writer has been joined, so neither can still
  // be using the descriptor.
  close(wake);
  // An abandoned wait drops the session.
  EXPECT_FALSE(c.has_session());
  EXPECT_EQ(error_of([&] { c.list_folders(); }), "invalid argument: imap: not connected");
  // Forgets the closed descriptor before the client is used again; the same object can then
  // connect anew.
  c.idle_interrupts.clear();
  EXPECT_FALSE(c.connect().empty());
}

}  // namespace
}  // namespace ostrakon::imap
