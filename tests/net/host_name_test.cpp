// The server name is checked against the certificate's subject alternative
// names only, as browsers do: a name found only in the subject's CN is not
// the server's. A scripted TLS server presents certificates of each kind
// from the per-run test CA.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "error/core_error.h"
#include "imap/client.h"
#include "net/io_error.h"
#include "net/tls_stream.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "testing/temp_dir.h"

namespace ostrakon::net {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(HostName, OnlySubjectAlternativeNamesCount) {
  testing::TempDir dir;
  const auto certs = testing::make_test_certificates(dir.path());
  add_test_trust_anchor(read_file(certs.ca_cert));
  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    std::string error;  // empty: the greeting is read
  } cases[] = {
      {"name in the SAN", certs.ca_signed_cert, certs.ca_signed_key, ""},
      {"name in the CN only", certs.ca_signed_cn_only_cert, certs.ca_signed_cn_only_key,
       "certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    testing::FakeImapServer server("TLS\nS: * OK hi\n", {c.cert, c.key});
    Stream s(connect_tcp("localhost", server.port(), 5s));
    std::string got;
    try {
      s.start_tls(client_config(), "localhost", Clock::now() + 10s);
      EXPECT_EQ(s.read_line(100, Clock::now() + 10s), "* OK hi") << c.name;
    } catch (const NetError& e) {
      got = e.what();
      EXPECT_TRUE(e.untrusted()) << c.name;
    }
    EXPECT_EQ(got, c.error) << c.name;
    server.finish();
  }

  // Through the IMAP client the refusal is a trust failure at that host.
  testing::FakeImapServer server("TLS\n",
                                 {certs.ca_signed_cn_only_cert, certs.ca_signed_cn_only_key});
  imap::ImapClient client;
  client.host = "localhost";
  client.port = server.port();
  try {
    client.connect();
    ADD_FAILURE() << "connected";
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid argument: io: tls certificate verify failed: hostname mismatch");
    EXPECT_EQ(e.origin(), Origin::tls_trust);
    EXPECT_EQ(e.target(), "localhost");
  }
  server.finish();
  clear_test_trust_anchors();
}

}  // namespace
}  // namespace ostrakon::net
