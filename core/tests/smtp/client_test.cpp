// The library road's settings and the pin-mismatch test, without a server.
#include <gtest/gtest.h>

#include "smtp/client.h"

namespace ostrakon::smtp {
namespace {

// The scheme follows the security mode and not the port: 465 gives smtps with Tls and smtp with
// StartTls. A bare IPv6 host is put in brackets, since its colons would otherwise run into the
// port, and one that already has them is not bracketed twice.
TEST(Build, UrlCarriesHostPortAndTheEhloName) {
  struct Case {
    const char* host;
    Security security;
    const char* url;    // or nullptr when refused
    const char* error;  // prefix of the refusal
  };
  const Case cases[] = {
      {"smtp.example.test", Security::Tls, "smtps://smtp.example.test:465/localhost", nullptr},
      {"smtp.example.test", Security::StartTls, "smtp://smtp.example.test:465/localhost", nullptr},
      {"::1", Security::Tls, "smtps://[::1]:465/localhost", nullptr},
      {"[::1]", Security::Tls, "smtps://[::1]:465/localhost", nullptr},
      {"127.0.0.1", Security::Tls, "smtps://127.0.0.1:465/localhost", nullptr},
      {"evil.test/x", Security::Tls, nullptr, "invalid argument: smtp: relay setup failed: "},
      {"user@evil.test", Security::Tls, nullptr, "invalid argument: smtp: relay setup failed: "},
      {"evil.test?x", Security::StartTls, nullptr,
       "invalid argument: smtp: starttls setup failed: "},
      {"evil.test#x", Security::StartTls, nullptr,
       "invalid argument: smtp: starttls setup failed: "},
      {"", Security::Tls, nullptr, "invalid argument: smtp: relay setup failed: "},
      {"smtp.example.test", Security::None, nullptr, "invalid argument: plaintext SMTP disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SmtpClient cl;
    cl.host = c.host;
    cl.port = 465;
    cl.security = c.security;
    cl.login = "alice";
    cl.password = "secret";
    if (c.url) {
      LibraryTransport t = cl.build();
      EXPECT_EQ(t.url, c.url);
      EXPECT_EQ(t.login, "alice");
      continue;
    }
    try {
      cl.build();
      ADD_FAILURE() << "built";
    } catch (const CoreError& e) {
      // Finding the text at position 0 makes this a prefix test; the rest of the message is left
      // open.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

// The check reads the error text and is case-sensitive, so rewording that error without changing
// the check would stop mismatches from being recognised.
TEST(IsPinMismatch, LooksForTheExactPhrase) {
  EXPECT_TRUE(SmtpClient::is_pin_mismatch(
      CoreError::invalid_argument("smtp: tls: certificate fingerprint mismatch")));
  EXPECT_FALSE(SmtpClient::is_pin_mismatch(
      CoreError::invalid_argument("smtp: tls: certificate FINGERPRINT MISMATCH")));
  EXPECT_FALSE(SmtpClient::is_pin_mismatch(CoreError::invalid_argument("smtp: tls: eof")));
}

}  // namespace
}  // namespace ostrakon::smtp
