/*
 * Checks that one host, port and security triple can be written into, and read from, a larger JSON
 * object under key names chosen by the caller. Writing appends to an object that may already hold
 * keys; reading goes through a json::Record that knows the field names, so the array form works as
 * well.
 */
#include "model/server_settings.h"

#include <gtest/gtest.h>

namespace ostrakon {
namespace {

TEST(ServerSettings, WritesThreeFlatKeysUnderTheServersNames) {
  json::Ordered j = json::Ordered::object();
  j["before"] = 1;
  write_server_settings(j, kImapKeys, {"imap.example.org", 993, Security::Tls});
  // Writing does not validate: an empty host and port 0 go out unchanged.
  write_server_settings(j, kSmtpKeys, {"", 0, Security::StartTls});
  EXPECT_EQ(json::dump(j),
            R"({"before":1,"imap_host":"imap.example.org","imap_port":993,"imap_security":"tls",)"
            R"("smtp_host":"","smtp_port":0,"smtp_security":"start_tls"})");
}

TEST(ServerSettings, ReadsItsKeysInOrderAndRefusesTheFirstBadOne) {
  // Fields are read as host, port, security, whatever their order in the text, and the first fault
  // ends the read. A null host hides the port of -1, and port 65536 is reported before the
  // security value 7. The bad imap_port does no harm because it is not one of the record's fields.
  struct Case {
    const char* json;
    ServerSettings want;
    const char* error;  // nullptr: reads as `want`
  } cases[] = {
      {R"({"smtp_host":"s","smtp_port":465,"smtp_security":"tls"})",
       {"s", 465, Security::Tls},
       nullptr},
      {R"({"smtp_security":{"none":null},"smtp_port":65535,"smtp_host":" s ","imap_port":"x"})",
       {" s ", 65535, Security::None},
       nullptr},
      {R"(["s",587,"start_tls"])", {"s", 587, Security::StartTls}, nullptr},
      {R"({"smtp_port":465,"smtp_security":"tls"})", {}, "missing field `smtp_host`"},
      {R"({"smtp_host":"s","smtp_security":"tls"})", {}, "missing field `smtp_port`"},
      {R"({"smtp_host":"s","smtp_port":465})", {}, "missing field `smtp_security`"},
      {R"({"smtp_host":null,"smtp_port":-1})", {}, "invalid type: null, expected a string"},
      {R"({"smtp_host":"s","smtp_port":65536,"smtp_security":7})",
       {},
       "invalid value: integer `65536`, expected u16"},
      {R"({"smtp_host":"s","smtp_port":"465","smtp_security":"tls"})",
       {},
       R"(invalid type: string "465", expected u16)"},
      {R"({"smtp_host":"s","smtp_port":465,"smtp_security":"TLS"})",
       {},
       "unknown variant `TLS`, expected one of `tls`, `start_tls`, `none`"},
      {R"({"smtp_host":"s","smtp_port":465,"smtp_security":1})",
       {},
       "invalid type: integer `1`, expected enum Security"},
  };
  for (const auto& c : cases) {
    try {
      const json::Value v = json::parse(c.json);
      const json::Record r(v, "Servers", {"smtp_host", "smtp_port", "smtp_security"});
      const ServerSettings got = read_server_settings(r, kSmtpKeys);
      if (c.error) {
        ADD_FAILURE() << c.json << ": read without error";
      } else {
        EXPECT_EQ(got, c.want) << c.json;
      }
    } catch (const json::Error& e) {
      // A case that should read but throws is compared with an empty string, so it fails and
      // prints the exception's text.
      EXPECT_EQ(c.error ? std::string(c.error) : std::string(), e.what()) << c.json;
    }
  }
}

}  // namespace
}  // namespace ostrakon
