// Submission against our real aiosmtpd server on 127.0.0.1: both roads, both
// securities, both AUTH mechanisms, the pin fall-back, wrong passwords and
// envelope refusals.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>

#include "smtp/client.h"
#include "testing/certs.h"
#include "testing/smtp_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::smtp {
namespace {

using testing::SmtpServer;
using testing::SmtpServerOptions;
using testing::TempDir;
using testing::TestCertificates;

// A message with lines that dot-stuffing must protect and restore.
const std::string kMessage =
    "From: Alice <alice@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: dots\r\n"
    "\r\n"
    "first line\r\n"
    ".\r\n"
    "..two dots\r\n"
    ".leading dot\r\n"
    "last line\r\n";

// Shares one certificate set between the tests of the suite, so the keys are made once; a test
// that needs a server starts its own from that set, and received mail never carries over from one
// test to the next.
class SubmissionPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the certificates are generated into its path.
    dir_ = new TempDir;
    certs_ = new TestCertificates(testing::make_test_certificates(dir_->path()));
    // The library road then accepts certificates signed by this run's CA. The setting outlives a
    // single test, which is why the suite's teardown has to clear it.
    set_test_ca_file(certs_->ca_cert);
  }
  static void TearDownTestSuite() {
    // Undone in the reverse order of the setup: the CA setting is cleared before the certificates
    // and the directory holding them go away.
    set_test_ca_file(std::nullopt);
    delete certs_;
    delete dir_;
  }

  // A client for the server's user; "localhost" reaches the CA-signed
  // certificate, "127.0.0.1" the self-signed one.
  static SmtpClient client(const SmtpServer& server, Security security, std::string host,
                           std::optional<std::string> pin = std::nullopt) {
    // Fills in working credentials, so a test that wants a failure overwrites just the field it is
    // about after this call.
    SmtpClient c;
    c.host = std::move(host);
    // The server listens on two ports, one for TLS from the first byte and one for STARTTLS; the
    // port must match the security or the handshake would meet the wrong protocol.
    c.port = security == Security::Tls ? server.tls_port() : server.starttls_port();
    c.security = security;
    c.login = server.user();
    c.password = server.password();
    // An empty optional sends the client down the library road, while a fingerprint makes it try
    // the pinned road first.
    c.pinned_cert_sha256 = std::move(pin);
    return c;
  }

  // Turns a CoreError into its display text so that tests can compare wording. A call that returns
  // normally yields "no error", which matches none of the expected texts, so a missing failure is
  // caught too. Other exception types pass through and fail the test.
  static std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const CoreError& e) {
      return e.display();
    }
    return "no error";
  }

  // Static because gtest builds a new fixture object for each test; a plain member would be lost
  // between them.
  static TempDir* dir_;
  static TestCertificates* certs_;
};
TempDir* SubmissionPeer::dir_ = nullptr;
TestCertificates* SubmissionPeer::certs_ = nullptr;

// Captures warnings logged while it lives.
class LogCapture {
 public:
  // Swaps the process-wide default logger for one that writes into out_. The previous logger is
  // saved before the swap, since the destructor needs it to restore logging.
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    previous_ = spdlog::default_logger();
    // The logger keeps spdlog's default pattern, which prints the level in brackets; counting
    // "[warning]" depends on that.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  // The destructor body runs before the members are destroyed, so the default logger no longer
  // writes to out_ by the time the stream goes.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  // Flushes first, then returns all that was logged since construction. Nothing is cleared, so
  // repeated calls see the earlier lines again.
  std::string text() {
    spdlog::default_logger()->flush();
    return out_.str();
  }
  // Counts overlapping matches as well, because the search resumes one character after the last
  // hit: "aa" is found twice in "aaa".
  size_t count(const std::string& needle) {
    std::string t = text();
    size_t n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Runs the eight combinations of road, security and AUTH mechanism and compares what the server
// stored with what was sent.
TEST_F(SubmissionPeer, MessagesArriveByteIdenticalOnEveryRoad) {
  SmtpServer both(*certs_);
  // Offering LOGIN alone forces that mechanism; against the other server the same client settles
  // on PLAIN.
  SmtpServer login_only(*certs_, SmtpServerOptions{"LOGIN"});
  struct Case {
    const char* name;
    bool login_only;
    Security security;
    bool pinned;
    const char* mechanism;
  };
  const Case cases[] = {
      {"library, TLS, PLAIN", false, Security::Tls, false, "PLAIN"},
      {"library, STARTTLS, PLAIN", false, Security::StartTls, false, "PLAIN"},
      {"library, TLS, LOGIN", true, Security::Tls, false, "LOGIN"},
      {"library, STARTTLS, LOGIN", true, Security::StartTls, false, "LOGIN"},
      {"pinned, TLS, PLAIN", false, Security::Tls, true, "PLAIN"},
      {"pinned, STARTTLS, PLAIN", false, Security::StartTls, true, "PLAIN"},
      {"pinned, TLS, LOGIN", true, Security::Tls, true, "LOGIN"},
      {"pinned, STARTTLS, LOGIN", true, Security::StartTls, true, "LOGIN"},
  };
  // One counter per server, as each server keeps its own growing list. The third case is the first
  // for login_only, so it waits for message 1 there although two have already gone to the other
  // server.
  size_t sent_both = 0, sent_login = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmtpServer& server = c.login_only ? login_only : both;
    // The pinned road meets the self-signed certificate no root vouches for.
    SmtpClient cl = c.pinned ? client(server, c.security, "127.0.0.1", certs_->self_signed_sha256)
                             : client(server, c.security, "localhost");
    LogCapture log;
    cl.send({"alice@example.test", {"bob@example.test", "carol@example.test"}}, kMessage);
    // The library road leaves its transport in the client for reuse; the pinned road leaves the
    // field empty.
    EXPECT_EQ(cl.transport.has_value(), !c.pinned);
    // A pin mismatch would log a warning before falling back, so silence shows that the intended
    // road was taken directly.
    EXPECT_EQ(log.count("[warning]"), 0u);
    size_t& sent = c.login_only ? sent_login : sent_both;
    // The counter goes up before the wait, so the newest entry returned is the message this case
    // has just sent.
    auto got = server.wait_for(++sent);
    const auto& m = got.back();
    // Covers the dots as well: "..two dots" travels as "...two dots" and must lose the extra dot
    // again, and the lone "." must not end the message early.
    EXPECT_EQ(m.data, kMessage);
    EXPECT_EQ(m.from, "alice@example.test");
    EXPECT_EQ(m.to, (std::vector<std::string>{"bob@example.test", "carol@example.test"}));
    EXPECT_EQ(m.mechanism, c.mechanism);
  }
}

// Tries send and verify on both roads with a bad password and checks the text that callers rely on
// to classify the failure.
TEST_F(SubmissionPeer, WrongPasswordGivesTheAuthenticationError) {
  SmtpServer server(*certs_);
  struct Case {
    const char* name;
    bool pinned;
    bool verify;
    const char* prefix;
  };
  // Only the start of each text is fixed here. The library road names the operation that failed,
  // while the pinned road names the AUTH command and the reply code, the same for send and verify.
  const Case cases[] = {
      {"library send", false, false, "invalid argument: smtp: send failed: "},
      {"library verify", false, true, "invalid argument: smtp: verify failed: "},
      {"pinned send", true, false, "invalid argument: smtp: AUTH PLAIN: 535"},
      {"pinned verify", true, true, "invalid argument: smtp: AUTH PLAIN: 535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpClient cl = c.pinned
                        ? client(server, Security::Tls, "127.0.0.1", certs_->self_signed_sha256)
                        : client(server, Security::Tls, "localhost");
    // Replaces the correct password that client() has filled in; everything else stays valid, so
    // authentication is the one step that can fail.
    cl.password = "wrong-secret-17";
    std::string err = error_of([&] {
      if (c.verify) {
        cl.verify();
      } else {
        cl.send({"alice@example.test", {"bob@example.test"}}, kMessage);
      }
    });
    // With 0 as the start position, rfind can match only at the beginning, which makes this a
    // "starts with" test.
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
    std::string lower = err;
    // The cast to unsigned char is needed because tolower is undefined for negative values, and a
    // char above 127 may be negative.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Callers count a failure holding "auth" or "login" as an authentication one.
    EXPECT_TRUE(lower.find("auth") != std::string::npos || lower.find("login") != std::string::npos)
        << err;
    // The server's reply code has to survive into the text on both roads.
    EXPECT_NE(err.find("535"), std::string::npos) << err;
    // The password must not leak into an error that may be shown or logged.
    EXPECT_EQ(err.find("wrong-secret-17"), std::string::npos);
  }
  EXPECT_TRUE(server.received().empty());
}

// Checks three outcomes of a wrong pin: send recovers through the CA, verify does the same, and a
// server the CA does not vouch for is still refused.
TEST_F(SubmissionPeer, PinMismatchFallsBackOnceToTheLibraryRoad) {
  SmtpServer server(*certs_);
  // The wording that send logs on a mismatch; verify is recognised further down by a phrase of its
  // own.
  const std::string warning_send = "сертификат submission не совпал с подтверждённым отпечатком";
  // The pin names the self-signed certificate, but "localhost" presents the
  // CA-signed one: one warning, then the library road trusts it via the CA.
  for (Security security : {Security::Tls, Security::StartTls}) {
    SCOPED_TRACE(to_text(security));
    LogCapture log;
    SmtpClient cl = client(server, security, "localhost", certs_->self_signed_sha256);
    cl.send({"alice@example.test", {"bob@example.test"}}, kMessage);
    EXPECT_EQ(log.count(warning_send), 1u) << log.text();
    EXPECT_NE(log.text().find("отправляем через системные корни"), std::string::npos);
    EXPECT_NE(log.text().find("certificate fingerprint mismatch"), std::string::npos);
    // The transport belongs to the library road, so its presence shows which road delivered the
    // message.
    EXPECT_TRUE(cl.transport.has_value());
  }
  // One message for each security: the pinned attempt that was broken off must not have delivered
  // a copy.
  EXPECT_EQ(server.wait_for(2).size(), 2u);

  // Verify takes the same road, without keeping a transport.
  {
    LogCapture log;
    SmtpClient cl = client(server, Security::Tls, "localhost", certs_->self_signed_sha256);
    cl.verify();
    EXPECT_EQ(log.count("проверяем системными корнями"), 1u) << log.text();
    EXPECT_FALSE(cl.transport.has_value());
  }

  // The pin names the CA-signed certificate, but 127.0.0.1 presents the
  // self-signed one: after the warning the library road refuses it.
  {
    LogCapture log;
    SmtpClient cl = client(server, Security::Tls, "127.0.0.1", certs_->ca_signed_sha256);
    std::string err = error_of([&] {
      cl.send({"alice@example.test", {"bob@example.test"}}, kMessage);
    });
    // The text is that of the library road's certificate check, not of the pin mismatch, so the
    // fall-back was really tried and does not weaken verification.
    EXPECT_EQ(err.rfind("invalid argument: smtp: send failed: tls: ", 0), 0u) << err;
    EXPECT_EQ(log.count(warning_send), 1u);
  }
  // Still the two messages of the loop above: neither verify nor the refused send added one.
  EXPECT_EQ(server.received().size(), 2u);
}

// Without a pin nothing vouches for the self-signed certificate, so both operations must stop at
// the TLS step, under STARTTLS as well.
TEST_F(SubmissionPeer, SelfSignedServerWithoutPinIsRefused) {
  SmtpServer server(*certs_);
  for (Security security : {Security::Tls, Security::StartTls}) {
    SCOPED_TRACE(to_text(security));
    SmtpClient cl = client(server, security, "127.0.0.1");
    EXPECT_EQ(error_of([&] {
                cl.send({"alice@example.test", {"bob@example.test"}}, kMessage);
              }).rfind("invalid argument: smtp: send failed: tls: ", 0),
              0u);
    EXPECT_EQ(
        error_of([&] { cl.verify(); }).rfind("invalid argument: smtp: verify failed: tls: ", 0),
        0u);
  }
  EXPECT_TRUE(server.received().empty());
}

// Verify goes as far as a successful login on either road and submits no message, which the empty
// mailbox at the end confirms.
TEST_F(SubmissionPeer, VerifySucceedsOnBothRoads) {
  SmtpServer server(*certs_);
  for (Security security : {Security::Tls, Security::StartTls}) {
    SCOPED_TRACE(to_text(security));
    SmtpClient library = client(server, security, "localhost");
    EXPECT_NO_THROW(library.verify());
    EXPECT_FALSE(library.transport.has_value());
    SmtpClient pinned = client(server, security, "127.0.0.1", certs_->self_signed_sha256);
    EXPECT_NO_THROW(pinned.verify());
  }
  EXPECT_TRUE(server.received().empty());
}

// A single bad address refuses the whole envelope, even when a valid recipient stands before it,
// and nothing reaches the server.
TEST_F(SubmissionPeer, RefusedEnvelopesSendNothing) {
  SmtpServer server(*certs_);
  struct Case {
    const char* name;
    bool pinned;
    SmtpEnvelope envelope;
    const char* error;
  };
  // The first recipient shows why these characters are refused: placed inside RCPT TO:<...>, it
  // would close the bracket and start a second RCPT command on a new line. The errors quote the
  // address with CR and LF escaped, so the message stays on one line. The two roads check
  // separately and have their own wording.
  const Case cases[] = {
      {"library, CR LF in a recipient",
       false,
       {"alice@example.test", {"bob@example.test", "x@example.test>\r\nRCPT TO:<eve@evil.test"}},
       "invalid argument: smtp: bad envelope-to: control character or angle bracket in "
       "\"x@example.test>\\r\\nRCPT TO:<eve@evil.test\""},
      {"library, LF in the sender",
       false,
       {"alice@example.test\nRSET", {"bob@example.test"}},
       "invalid argument: smtp: bad envelope-from: control character or angle bracket in "
       "\"alice@example.test\\nRSET\""},
      {"library, empty recipient",
       false,
       {"alice@example.test", {""}},
       "invalid argument: smtp: bad envelope-to: empty address"},
      {"library, no recipients",
       false,
       {"alice@example.test", {}},
       "invalid argument: smtp: envelope: missing destination address"},
      {"pinned, CR LF in a recipient",
       true,
       {"alice@example.test", {"bob@example.test", "x@example.test\r\nRSET"}},
       "invalid argument: smtp: недопустимый символ в адресе конверта: "
       "\"x@example.test\\r\\nRSET\""},
      {"pinned, no recipients",
       true,
       {"alice@example.test", {}},
       "invalid argument: smtp: пустой список получателей"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpClient cl = c.pinned
                        ? client(server, Security::Tls, "127.0.0.1", certs_->self_signed_sha256)
                        : client(server, Security::Tls, "localhost");
    // Compares the whole text, not a prefix, so the escaping of the quoted address is checked too.
    EXPECT_EQ(error_of([&] { cl.send(c.envelope, kMessage); }), c.error);
    // The library road's settings were built and stay for the next submission.
    EXPECT_EQ(cl.transport.has_value(), !c.pinned);
  }
  EXPECT_TRUE(server.received().empty());
}

// No server is started: the refusal depends on the security setting alone and has to come instead
// of any connection error.
TEST_F(SubmissionPeer, PlainSmtpIsRefusedOnBothRoads) {
  SmtpClient cl;
  cl.host = "127.0.0.1";
  cl.port = 25;
  cl.security = Security::None;
  cl.login = "alice@example.test";
  cl.password = "p";
  // The second round uses the same client, to show that the first refusal left nothing behind that
  // would let a later send through.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of([&] {
                cl.send({"alice@example.test", {"bob@example.test"}}, kMessage);
              }),
              "invalid argument: plaintext SMTP disabled");
    EXPECT_FALSE(cl.transport.has_value());
  }
  EXPECT_EQ(error_of([&] { cl.verify(); }), "invalid argument: plaintext SMTP disabled");
  // Adding a pin moves the same client to the pinned road, which refuses plaintext with its own
  // message.
  cl.pinned_cert_sha256 = certs_->self_signed_sha256;
  EXPECT_EQ(error_of([&] {
              cl.send({"alice@example.test", {"bob@example.test"}}, kMessage);
            }),
            "invalid argument: smtp: pinning требует TLS — открытое соединение не поддерживается");
}

}  // namespace
}  // namespace ostrakon::smtp
