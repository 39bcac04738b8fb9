// Both roads against the scripted fake server, for what a real server will
// not do on demand: odd replies, odd AUTH lists, a refused third recipient,
// bytes pushed after the STARTTLS reply, and a server that falls silent.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "net/socket.h"
#include "smtp/client.h"
#include "smtp/pinned.h"
#include "testing/certs.h"
#include "testing/fake_smtp.h"
#include "testing/temp_dir.h"

namespace ostrakon::smtp {
namespace {

using namespace std::chrono_literals;
using testing::FakeIdentity;
using testing::FakeSmtp;
using testing::FakeStep;
using testing::TempDir;
using testing::TestCertificates;
namespace fake = testing::fake;

// The byte count in kPlainToken is worked out from this login and the password below, so all three
// change together.
constexpr const char* kLogin = "alice";
constexpr const char* kPassword = "s3cret";
const std::string kMessage = "Subject: hi\r\n\r\nbody\r\n";

// EVP_EncodeBlock writes four characters for every three input bytes or part of three, then a
// closing NUL. The string is sized to match: "alice" has 5 bytes, so 4 * ((5 + 2) / 3) = 8
// characters. The NUL falls on the string's own terminator, and the call's return value, which
// leaves the NUL out, sets the final length.
std::string b64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(s.data()),
                                                 static_cast<int>(s.size()))));
  return out;
}

// The PLAIN credentials are an empty identity, the login and the password, parted by NUL bytes: 1
// + 5 + 1 + 6 = 13. The explicit length is needed because a plain C string would end at the
// leading NUL and encode to nothing.
const std::string kPlainToken = b64(std::string("\0alice\0s3cret", 13));

// Answers for a well-behaved server after EHLO; cases put their own first.
std::vector<std::pair<std::string, std::string>> rules(
    std::vector<std::pair<std::string, std::string>> first = {}) {
  // The order matters because prefixes overlap: a case's "AUTH" also covers "AUTH PLAIN ", and
  // "RCPT TO:<c@" falls under the usual "RCPT TO:". A case's answer must therefore stand ahead of
  // the usual one.
  std::vector<std::pair<std::string, std::string>> all = std::move(first);
  // PLAIN is answered in both its forms: with the token on the AUTH line it gets 235 at once; with
  // a bare AUTH PLAIN it gets 334, and the token follows on a line of its own. LOGIN takes two
  // further lines, the login and then the password.
  const std::vector<std::pair<std::string, std::string>> usual = {
      {"AUTH PLAIN\r\n", "334 \r\n"},
      {"AUTH PLAIN ", "235 ok\r\n"},
      {kPlainToken + "\r\n", "235 ok\r\n"},
      {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
      {b64(kLogin) + "\r\n", "334 UGFzc3dvcmQ6\r\n"},
      {b64(kPassword) + "\r\n", "235 ok\r\n"},
      {"MAIL FROM:", "250 ok\r\n"},
      {"RCPT TO:", "250 ok\r\n"},
      {"DATA", "354 go\r\n"},
      {"NOOP", "250 ok\r\n"},
      {"QUIT", "221 bye\r\n"},
  };
  all.insert(all.end(), usual.begin(), usual.end());
  return all;
}

bool sent_line_starting(const std::vector<std::string>& transcript, std::string_view prefix) {
  // rfind with position 0 can match only at the start of the line, so this is a prefix test and
  // text further along does not count.
  return std::any_of(transcript.begin(), transcript.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The last error error_of caught, for its origin and target.
std::optional<CoreError> last_error;

// Returns the display text of a CoreError, or "no error" when f returns normally, so a case can
// compare one string either way. An exception of another type passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
  // Cleared first, so that expect_raised after a call that did not throw cannot pass on an error
  // left by an earlier case.
  last_error.reset();
  try {
    f();
  } catch (const CoreError& e) {
    last_error = e;
    return e.display();
  }
  return "no error";
}

// Every failure of a submission to the fake names its host.
void expect_raised(Origin origin) {
  // A failed ASSERT returns from this helper only: it keeps the lines below from reading an empty
  // optional, while the calling test goes on.
  ASSERT_TRUE(last_error);
  EXPECT_EQ(last_error->origin(), origin) << last_error->display();
  EXPECT_EQ(last_error->target(), "localhost");
}

// The directory and certificates are made once and shared by the tests of this suite. Each test
// starts its own FakeSmtp and client, so no transcript carries over from one case to the next.
class FakeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the certificates are made in it, and the CA file can be
    // named only once they exist.
    dir_ = new TempDir;
    certs_ = new TestCertificates(testing::make_test_certificates(dir_->path()));
    set_test_ca_file(certs_->ca_cert);
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up: the CA override is withdrawn before the certificates and then
    // their directory are deleted.
    set_test_ca_file(std::nullopt);
    delete certs_;
    delete dir_;
  }

  static FakeIdentity identity() { return {certs_->ca_signed_cert, certs_->ca_signed_key}; }

  // The two roads differ here in one field: setting pinned_cert_sha256 selects the pinned one. The
  // hash belongs to the certificate identity() presents, so the same fake can serve either road.
  static SmtpClient client(uint16_t port, bool pinned, Security security = Security::Tls) {
    SmtpClient c;
    c.host = "localhost";
    c.port = port;
    c.security = security;
    c.login = kLogin;
    c.password = kPassword;
    if (pinned) c.pinned_cert_sha256 = certs_->ca_signed_sha256;
    return c;
  }

  // Static because SetUpTestSuite runs without a fixture object; owned by this class and released
  // in TearDownTestSuite.
  static TempDir* dir_;
  static TestCertificates* certs_;
};
TempDir* FakeServer::dir_ = nullptr;
TestCertificates* FakeServer::certs_ = nullptr;

// Drives a pinned session's read_reply directly over plain TCP, with no TLS, greeting or EHLO
// before it, so the script's bytes are exactly what the reader sees.
TEST_F(FakeServer, ReplyReaderOverTheWire) {
  std::string endless;
  // Each line keeps the hyphen after the code, which promises another line. The 200 lines of 10
  // bytes make 2000 bytes with no end to the reply, and the reader has to stop at its own limit.
  for (int i = 0; i < 200; ++i) endless += "250-line\r\n";
  struct Case {
    const char* name;
    std::vector<FakeStep> script;
    uint16_t code;
    const char* result;  // the text, or the error when code is 0
  };
  // Codes and separators are stripped and the texts joined with a newline. In the split case
  // "250-a" arrives whole, then "25" and "0 b" in separate writes, so the reader has to keep the
  // partial line to get "a\nb". The endless line passes the limit by 10 bytes and has no line end,
  // so the limit must apply before one is found.
  const Case cases[] = {
      {"multi-line, one code", {fake::send("250-a\r\n250-b\r\n250 c\r\n")}, 250, "a\nb\nc"},
      {"a line split over two writes",
       {fake::send("250-a\r\n25"), fake::send("0 b\r\n")},
       250,
       "a\nb"},
      {"mixed codes",
       {fake::send("250-a\r\n550 b\r\n")},
       0,
       "invalid argument: smtp: код ответа сменился посреди многострочного ответа: 250 → 550"},
      {"never a last line",
       {fake::send(endless)},
       0,
       "invalid argument: smtp: ответ длиннее допустимого"},
      {"not UTF-8",
       {fake::send("220 \xff\xfe\r\n")},
       0,
       "invalid argument: smtp: io: stream did not contain valid UTF-8"},
      {"an endless line",
       {fake::send(std::string(pinned::kMaxReplyLineBytes + 10, '2'))},
       0,
       "invalid argument: smtp: io: line too long"},
      {"closed before the reply",
       {fake::close()},
       0,
       "invalid argument: smtp: соединение закрыто сервером до ответа"},
      {"silent server", {fake::hold()}, 0, "invalid argument: smtp: таймаут ожидания ответа"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSmtp server(c.script);
    SmtpLimits limits;
    // Bounds the wait in the silent case, where no byte ever comes and only this limit ends the
    // read.
    limits.reply_line = 300ms;
    pinned::Session session(pinned::connect_tcp("127.0.0.1", server.port(), limits.connect),
                            limits);
    if (c.code == 0) {
      EXPECT_EQ(error_of([&] { session.read_reply(); }), c.result);
    } else {
      auto r = session.read_reply();
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.text, c.result);
    }
  }
}

// What each road does with the server's AUTH line. The pinned session tries
// PLAIN when no mechanism is listed, and only PLAIN and LOGIN ever carry the
// password; the library road never goes on unauthenticated.
TEST_F(FakeServer, AuthChoiceOnBothRoads) {
  struct Case {
    const char* name;
    const char* ehlo;
    bool pinned;
    const char* auth_line;  // the first AUTH line the client sends, or nullptr for none
    const char* error;      // nullptr: verify succeeds
    // The default serves the successful cases only; a case with an error names its origin, since
    // expect_raised is called just for those.
    Origin origin = Origin::none;
  };
  // Kept in a named string because the table below stores its c_str(); a temporary would leave
  // those pointers dangling. It is the one-line form of PLAIN, with the token as initial response.
  const std::string plain_ir = "AUTH PLAIN " + kPlainToken + "\r\n";
  const Case cases[] = {
      {"both listed, pinned", "250-localhost\r\n250 AUTH LOGIN PLAIN\r\n", true, plain_ir.c_str(),
       nullptr},
      {"both listed, library", "250-localhost\r\n250 AUTH LOGIN PLAIN\r\n", false, "AUTH PLAIN",
       nullptr},
      {"LOGIN only, pinned", "250-localhost\r\n250 AUTH LOGIN\r\n", true, "AUTH LOGIN\r\n",
       nullptr},
      {"LOGIN only, library", "250-localhost\r\n250 AUTH LOGIN\r\n", false, "AUTH LOGIN", nullptr},
      {"lower case, pinned", "250-localhost\r\n250 auth login\r\n", true, "AUTH LOGIN\r\n",
       nullptr},
      // libcurl reads only an upper-case AUTH keyword; it then fails rather
      // than going on unauthenticated.
      {"lower case, library", "250-localhost\r\n250 auth login\r\n", false, nullptr,
       "invalid argument: smtp: verify failed: server offers neither PLAIN nor LOGIN (offered: "
       "login)",
       Origin::auth_refused},
      {"no AUTH, pinned tries PLAIN", "250-localhost\r\n250 PIPELINING\r\n", true, plain_ir.c_str(),
       "invalid argument: smtp: AUTH PLAIN: 502 no auth here", Origin::auth_refused},
      {"no AUTH, library", "250-localhost\r\n250 PIPELINING\r\n", false, nullptr,
       "invalid argument: smtp: verify failed: server offers neither PLAIN nor LOGIN (offered: )",
       Origin::auth_refused},
      {"only AUTH=, pinned tries PLAIN", "250-localhost\r\n250 AUTH=LOGIN\r\n", true,
       plain_ir.c_str(), nullptr},
      {"only AUTH=, library", "250-localhost\r\n250 AUTH=LOGIN\r\n", false, nullptr,
       "invalid argument: smtp: verify failed: server offers neither PLAIN nor LOGIN (offered: )",
       Origin::auth_refused},
      {"another mechanism, pinned", "250-localhost\r\n250 AUTH CRAM-MD5\r\n", true, nullptr,
       "invalid argument: smtp: сервер не предлагает ни PLAIN, ни LOGIN (объявлено: CRAM-MD5)",
       Origin::auth_refused},
      {"another mechanism, library", "250-localhost\r\n250 AUTH CRAM-MD5\r\n", false, nullptr,
       "invalid argument: smtp: verify failed: Login denied", Origin::auth_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PIPELINING appears only in the replies that list no AUTH at all, so it serves as their
    // marker. For them any AUTH gets 502; the "only AUTH=" cases keep the usual rules, which is
    // why PLAIN succeeds there on the pinned road.
    const bool no_auth = std::string(c.ehlo).find("PIPELINING") != std::string::npos;
    // start_tls stands ahead of the greeting because client() defaults to Security::Tls, where the
    // handshake comes before any SMTP line.
    FakeSmtp server({fake::start_tls(), fake::send("220 fake ESMTP\r\n"),
                     fake::expect("EHLO localhost\r\n"), fake::send(c.ehlo),
                     fake::serve(no_auth ? rules({{"AUTH", "502 no auth here\r\n"}}) : rules())},
                    identity());
    SmtpClient cl = client(server.port(), c.pinned);
    const std::string err = error_of([&] { cl.verify(); });
    EXPECT_EQ(err, c.error ? c.error : "no error");
    if (c.error) expect_raised(c.origin);
    const auto& t = server.transcript();
    EXPECT_EQ(server.problems(), "");
    auto auth = std::find_if(t.begin(), t.end(),
                             [](const std::string& l) { return l.rfind("AUTH", 0) == 0; });
    if (c.auth_line) {
      ASSERT_NE(auth, t.end());
      // Compared as a prefix: "AUTH PLAIN" accepts the library road's line with or without a
      // token, while plain_ir and "AUTH LOGIN\r\n" hold the pinned road to the full line.
      EXPECT_EQ(auth->rfind(c.auth_line, 0), 0u) << *auth;
    } else {
      // The streamed *auth is evaluated only when the check fails, and then auth does point at a
      // line.
      EXPECT_TRUE(auth == t.end()) << *auth;
    }
    // Without authentication nothing goes further than QUIT.
    EXPECT_EQ(sent_line_starting(t, "NOOP"), c.error == nullptr);
    // The credentials travel base64-coded inside TLS, so the password as plain text must not show
    // up in any line the fake received.
    for (const auto& line : t) EXPECT_EQ(line.find(kPassword), std::string::npos);
  }
}

// A refused AUTH is a refused password, unless the server says it cannot
// check it now; a server that is not there is a network failure.
TEST_F(FakeServer, FailuresCarryTheirOriginAndHost) {
  struct Case {
    const char* name;
    bool pinned;
    const char* auth_reply;
    Origin origin;
  };
  const Case cases[] = {
      {"535, pinned", true, "535 5.7.8 bad credentials\r\n", Origin::auth_refused},
      {"535, library", false, "535 5.7.8 bad credentials\r\n", Origin::auth_refused},
      {"454, pinned", true, "454 4.7.0 try later\r\n", Origin::server_refused},
      {"454, library", false, "454 4.7.0 try later\r\n", Origin::server_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bare "AUTH" prefix gives every form of the command the case's reply, so it does not
    // matter how each road words its attempt.
    FakeSmtp server(
        {fake::start_tls(), fake::send("220 fake ESMTP\r\n"), fake::expect("EHLO localhost\r\n"),
         fake::send("250-localhost\r\n250 AUTH PLAIN\r\n"),
         fake::serve(rules({{"AUTH", c.auth_reply}}))},
        identity());
    SmtpClient cl = client(server.port(), c.pinned);
    // The wording differs between the roads and is not compared here; the call only has to fail,
    // and the origin is checked next.
    EXPECT_NE(error_of([&] { cl.verify(); }), "no error");
    expect_raised(c.origin);
  }
  for (bool pinned : {true, false}) {
    // No fake is started on this port, so the failure comes before any SMTP reply could give it
    // another origin.
    SmtpClient cl = client(static_cast<uint16_t>(testing::free_port()), pinned);
    EXPECT_NE(error_of([&] { cl.verify(); }), "no error");
    expect_raised(Origin::network);
  }
}

TEST_F(FakeServer, LibraryRoadSendsNoMailUnauthenticated) {
  // The EHLO reply lists no AUTH, yet rules() would accept MAIL, RCPT and DATA. Only the client
  // itself can keep the mail back.
  FakeSmtp server(
      {fake::start_tls(), fake::send("220 fake ESMTP\r\n"), fake::expect("EHLO localhost\r\n"),
       fake::send("250 localhost\r\n"), fake::serve(rules())},
      identity());
  SmtpClient cl = client(server.port(), false);
  EXPECT_EQ(
      error_of([&] {
        cl.send({"a@example.test", {"b@example.test"}}, kMessage);
      }),
      "invalid argument: smtp: send failed: server offers neither PLAIN nor LOGIN (offered: )");
  EXPECT_FALSE(sent_line_starting(server.transcript(), "MAIL"));
}

TEST_F(FakeServer, RefusedThirdRecipientEndsTheSubmission) {
  struct Case {
    bool pinned;
    const char* error;
  };
  // A refused recipient is the server's refusal, never the credentials'.
  const Case cases[] = {
      {true, "invalid argument: smtp: RCPT TO: 451 4.3.0 try later"},
      {false,
       "invalid argument: smtp: send failed: RCPT failed: 451 (server: 451 4.3.0 try later)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinned ? "pinned" : "library");
    // Only c@ meets the special rule; a@ and b@ fall through to the usual 250. The refusal thus
    // comes after two accepted recipients, with a fourth still waiting.
    FakeSmtp server(
        {fake::start_tls(), fake::send("220 fake ESMTP\r\n"), fake::expect("EHLO localhost\r\n"),
         fake::send("250-localhost\r\n250 AUTH PLAIN\r\n"),
         fake::serve(rules({{"RCPT TO:<c@", "451 4.3.0 try later\r\n"}}))},
        identity());
    SmtpClient cl = client(server.port(), c.pinned);
    EXPECT_EQ(error_of([&] {
                cl.send({"a@example.test",
                         {"a@example.test", "b@example.test", "c@example.test", "d@example.test"}},
                        kMessage);
              }),
              c.error);
    expect_raised(Origin::server_refused);
    const auto& t = server.transcript();
    // Neither the remaining recipient nor the message may follow the refusal, so a@ and b@ get no
    // partial delivery; the session is still closed with QUIT.
    EXPECT_FALSE(sent_line_starting(t, "RCPT TO:<d@"));
    EXPECT_FALSE(sent_line_starting(t, "DATA"));
    EXPECT_TRUE(sent_line_starting(t, "QUIT"));
  }
}

// A reply pushed together with the STARTTLS 220 would otherwise be read as
// if it had come over TLS.
TEST_F(FakeServer, BytesAfterTheStarttlsReplyAreRefused) {
  struct Case {
    bool pinned;
    const char* error_prefix;
  };
  const Case cases[] = {
      {true,
       "invalid argument: smtp: сервер прислал данные до TLS-хендшейка — соединение отклонено"},
      {false, "invalid argument: smtp: send failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinned ? "pinned" : "library");
    // This script starts in clear text, unlike the others. The 220 and the 250 leave in a single
    // send, so the second reply is already on its way before the client can begin a handshake.
    FakeSmtp server({fake::send("220 fake ESMTP\r\n"), fake::expect("EHLO localhost\r\n"),
                     fake::send("250-localhost\r\n250 STARTTLS\r\n"), fake::expect("STARTTLS\r\n"),
                     fake::send("220 go ahead\r\n250 AUTH PLAIN\r\n"), fake::drain()},
                    identity());
    SmtpClient cl = client(server.port(), c.pinned, Security::StartTls);
    const std::string err = error_of([&] {
      cl.send({"a@example.test", {"b@example.test"}}, kMessage);
    });
    EXPECT_EQ(err.rfind(c.error_prefix, 0), 0u) << err;
    // The library road is held only to its prefix and to the transcript below; the origin is
    // checked for the pinned road alone.
    if (c.pinned) expect_raised(Origin::protocol);
    // No TLS hello and no command followed the STARTTLS.
    EXPECT_EQ(server.transcript(),
              (std::vector<std::string>{"EHLO localhost\r\n", "STARTTLS\r\n"}));
  }
}

TEST_F(FakeServer, SilentServerEndsTheSubmission) {
  const std::string big(16 * 1024 * 1024, 'x');  // more than the socket buffers hold
  struct Case {
    const char* name;
    bool pinned;
    bool during_data;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"pinned, no reply", true, false, "invalid argument: smtp: таймаут ожидания ответа"},
      {"library, no reply", false, false,
       "invalid argument: smtp: send failed: server response timeout"},
      {"pinned, data not read", true, true, "invalid argument: smtp: таймаут записи"},
      {"library, data not read", false, true,
       "invalid argument: smtp: send failed: Operation too slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both branches spell out the vector type because a braced list cannot be an operand of the
    // conditional operator. The first script lets the client log in and reach DATA; the second
    // falls silent straight after EHLO.
    FakeSmtp server(c.during_data
                        ? std::vector<FakeStep>{fake::start_tls(), fake::send("220 fake ESMTP\r\n"),
                                                fake::expect("EHLO localhost\r\n"),
                                                fake::send("250-localhost\r\n250 AUTH PLAIN\r\n"),
                                                fake::serve(rules({{"DATA", "354 hold\r\n"}}))}
                        : std::vector<FakeStep>{fake::start_tls(), fake::send("220 fake ESMTP\r\n"),
                                                fake::expect("EHLO localhost\r\n"), fake::hold()},
                    identity());
    SmtpClient cl = client(server.port(), c.pinned);
    // The limits of both roads are set in every case, so the table need not say which one should
    // fire. They must stay short, as each case lasts until its limit runs out.
    cl.limits.reply_line = 500ms;
    cl.limits.data_write = 500ms;
    cl.limits.command_write = 500ms;
    cl.limits.library_reply = 1s;
    cl.limits.library_stall = 1s;
    const std::string err = error_of([&] { cl.send({"a@example.test", {"b@example.test"}}, big); });
    // A prefix, because the text may go on: libcurl's "Operation too slow" is followed by its own
    // figures.
    EXPECT_EQ(err.rfind(c.error_prefix, 0), 0u) << err;
    expect_raised(Origin::timeout);
  }
}

}  // namespace
}  // namespace ostrakon::smtp
