// TLS trust against a real Dovecot: pins, capture, ordinary trust, STARTTLS.
#include <gtest/gtest.h>

#include "error/core_error.h"
#include "net/io_error.h"
#include "net/tls_stream.h"
#include "testing/dovecot.h"

namespace ostrakon::net {
namespace {

using namespace std::chrono_literals;
using testing::Dovecot;

class TlsPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Dovecot(); }
  // A missing or broken Dovecot fails every test here; it never skips them.
  void SetUp() override { ASSERT_NE(server_, nullptr) << "Dovecot did not start"; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override { clear_test_trust_anchors(); }

  // Opens an implicit-TLS stream and reads the greeting line.
  static std::string greet(const TlsConfigPtr& cfg, const std::string& host) {
    Stream s(connect_tcp(host, server_->tls_port(), 5s));
    auto deadline = Clock::now() + 10s;
    s.start_tls(cfg, host, deadline);
    return s.read_line(1000, deadline);
  }
  static std::string handshake_error(const TlsConfigPtr& cfg, const std::string& host) {
    try {
      greet(cfg, host);
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind(), NetError::Kind::Tls);
      return e.what();
    }
    return "no error";
  }

  static Dovecot* server_;
};
Dovecot* TlsPeer::server_ = nullptr;

TEST_F(TlsPeer, PinnedLeafIsAcceptedInAnyCaseAndAnotherIsRefused) {
  std::string upper = server_->self_signed_sha256();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(greet(client_config_pinned(upper + "\n"), "127.0.0.1").rfind("* OK", 0), 0u);
  // A pin is the leaf alone: the CA-signed leaf that "localhost" presents is
  // refused under the self-signed pin, though its chain is fine.
  add_test_trust_anchor(server_->ca_pem());
  EXPECT_EQ(handshake_error(client_config_pinned(server_->self_signed_sha256()), "localhost"),
            "certificate fingerprint mismatch");
  EXPECT_EQ(handshake_error(client_config_pinned(std::string(64, 'a')), "127.0.0.1"),
            "certificate fingerprint mismatch");
}

TEST_F(TlsPeer, CapturedDigestWorksAsThePin) {
  std::string fp = capture_leaf_fingerprint("127.0.0.1", server_->tls_port());
  EXPECT_EQ(fp, server_->self_signed_sha256());
  EXPECT_EQ(greet(client_config_pinned(fp), "127.0.0.1").rfind("* OK", 0), 0u);
  EXPECT_EQ(capture_leaf_fingerprint("localhost", server_->tls_port()),
            server_->ca_signed_sha256());
}

TEST_F(TlsPeer, CaptureFailuresCarryTheirTexts) {
  try {
    capture_leaf_fingerprint("127.0.0.1", server_->starttls_port());
    ADD_FAILURE() << "captured from a STARTTLS port";
  } catch (const CoreError& e) {
    std::string want = "invalid argument: tls: handshake with 127.0.0.1:" +
                       std::to_string(server_->starttls_port()) + ": ";
    EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
    // The capture trusts any certificate: this is no trust failure.
    EXPECT_EQ(e.origin(), Origin::protocol);
    EXPECT_EQ(e.target(), "127.0.0.1");
  }
  int closed = testing::free_port();
  try {
    capture_leaf_fingerprint("127.0.0.1", static_cast<uint16_t>(closed));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid argument: io: connect 127.0.0.1:" +
                                         std::to_string(closed) + ": connection refused");
    EXPECT_EQ(e.origin(), Origin::network);
    EXPECT_EQ(e.target(), "127.0.0.1");
  }
  try {
    capture_leaf_fingerprint("bad host", 993);
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid argument: invalid hostname bad host: ", 0), 0u);
    EXPECT_EQ(e.origin(), Origin::none);
    EXPECT_EQ(e.target(), "bad host");
  }
}

TEST_F(TlsPeer, OrdinaryTrustChecksChainAndName) {
  // Without the test CA the CA-signed certificate is unknown.
  EXPECT_NE(handshake_error(client_config(), "localhost").find("certificate verify failed"),
            std::string::npos);
  add_test_trust_anchor(server_->ca_pem());
  EXPECT_EQ(greet(client_config(), "localhost").rfind("* OK", 0), 0u);
  // The self-signed certificate at 127.0.0.1 is refused without a pin.
  EXPECT_NE(handshake_error(client_config(), "127.0.0.1").find("certificate verify failed"),
            std::string::npos);
}

TEST_F(TlsPeer, StartTlsUpgradesTheSameSocketAndDropsPlainBytes) {
  Stream s(connect_tcp("127.0.0.1", server_->starttls_port(), 5s));
  auto deadline = Clock::now() + 10s;
  EXPECT_EQ(s.read_line(1000, deadline).rfind("* OK", 0), 0u);
  s.write_all("a1 STARTTLS\r\n", deadline);
  EXPECT_EQ(s.read_line(1000, deadline).rfind("a1 OK", 0), 0u);
  EXPECT_EQ(s.buffered(), 0u);
  s.start_tls(client_config_pinned(server_->self_signed_sha256()), "127.0.0.1", deadline);
  EXPECT_TRUE(s.is_tls());
  s.write_all("a2 CAPABILITY\r\n", deadline);
  std::string line = s.read_line(4000, deadline);
  EXPECT_EQ(line.rfind("* CAPABILITY", 0), 0u) << line;
  EXPECT_EQ(sha256_hex(s.peer_certificate_der()), server_->self_signed_sha256());
}

TEST_F(TlsPeer, WaitsEndAtDeadlinesAndInterrupts) {
  Stream s(connect_tcp("127.0.0.1", server_->tls_port(), 5s));
  s.start_tls(client_config_pinned(server_->self_signed_sha256()), "127.0.0.1", Clock::now() + 10s);
  s.read_line(1000, Clock::now() + 10s);
  // Nothing more comes unasked.
  EXPECT_EQ(s.wait_readable(Clock::now() + 50ms), WaitResult::TimedOut);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  ASSERT_EQ(write(pipefd[1], "x", 1), 1);
  const int interrupts[] = {pipefd[0]};
  EXPECT_EQ(s.wait_readable(Clock::now() + 10s, interrupts), WaitResult::Interrupted);
  close(pipefd[0]);
  close(pipefd[1]);
  // The idle limit ends a read that sees no byte.
  s.set_idle_limit(50ms);
  try {
    s.read_line(1000, Clock::now() + 10s);
    ADD_FAILURE();
  } catch (const NetError& e) {
    EXPECT_EQ(e.kind(), NetError::Kind::Timeout);
  }
}

TEST_F(TlsPeer, ConnectFailuresAreWorded) {
  int closed = testing::free_port();
  try {
    connect_tcp("127.0.0.1", static_cast<uint16_t>(closed), 5s);
    ADD_FAILURE();
  } catch (const NetError& e) {
    EXPECT_EQ(e.kind(), NetError::Kind::Io);
    EXPECT_STREQ(e.what(), "connection refused");
  }
}

}  // namespace
}  // namespace ostrakon::net
