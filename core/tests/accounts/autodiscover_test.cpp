/*
 * Checks guess_config, which derives mail settings from the address text alone, and the JSON form
 * of its result. The host is "mail." plus the lower-cased text after the last at sign; the login
 * is the trimmed address in its own letter case. An address with no text after an at sign gives no
 * guess.
 */
#include "accounts/autodiscover.h"

#include <gtest/gtest.h>

namespace ostrakon::accounts {
namespace {

struct Case {
  const char* name;
  const char* email;
  const char* host;  // nullptr: no guess
  const char* login;
};

TEST(GuessConfig, HostAndLoginFromTheAddress) {
  const Case cases[] = {
      {"plain", "anna@example.org", "mail.example.org", "anna@example.org"},
      {"capitals and spaces", "  Anna.Petrova@Example.ORG \t", "mail.example.org",
       "Anna.Petrova@Example.ORG"},
      // U+00A0 and U+3000 are Unicode white space, and Cyrillic lower-cases too.
      {"unicode trim and case", "\u00a0Иван@ПОЧТА.рф\u3000", "mail.почта.рф", "Иван@ПОЧТА.рф"},
      {"last at sign", "a@b@Example.com", "mail.example.com", "a@b@Example.com"},
      {"nothing before the at sign", "@example.com", "mail.example.com", "@example.com"},
      {"already mail.", "x@mail.example.com", "mail.mail.example.com", "x@mail.example.com"},
      {"domain unchecked", "x@a b.1", "mail.a b.1", "x@a b.1"},
      {"no at sign", "example.com", nullptr, nullptr},
      {"ends with at sign", "anna@  ", nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = guess_config(c.email);
    // Rows without a guess have a null login too, so they must leave before the comparisons below.
    if (c.host == nullptr) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->imap.host, c.host);
    EXPECT_EQ(got->smtp.host, c.host);
    EXPECT_EQ(got->login, c.login);
  }
}

// The dump is compared as text, so key order, port numbers and security names are all pinned, not
// just the values.
TEST(GuessConfig, JsonKeysInFieldOrder) {
  const auto got = guess_config("Bob@Example.com");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(to_json(*got).dump(),
            R"({"imap_host":"mail.example.com","imap_port":993,"imap_security":"tls",)"
            R"("smtp_host":"mail.example.com","smtp_port":587,"smtp_security":"start_tls",)"
            R"("login":"Bob@Example.com"})");
}

}  // namespace
}  // namespace ostrakon::accounts
