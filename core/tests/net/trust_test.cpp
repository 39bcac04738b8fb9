/*
 * Tests the checks made before a TLS connection: reading a certificate pin, accepting a server
 * name, and building the client configuration, along with the fixed phrases for socket errors. No
 * connection is opened. Pin faults arrive as CoreError with exact texts, whereas a refused server
 * name is a returned value.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "error/core_error.h"
#include "net/io_error.h"
#include "net/tls_config.h"

namespace ostrakon::net {
namespace {

// 64 hex digits, which decode to the 32 bytes a pin must have; the malformed pins below are cut
// from it.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(PinText, AcceptedFormsDecodeToTheSameBytes) {
  std::string upper = kDigest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto expected = parse_pin(kDigest);
  // Trimming covers Unicode spaces too: U+00A0 and U+3000 are removed like tabs and line ends.
  for (const std::string& pin : {"  " + kDigest + "\n", upper, "\u00a0" + kDigest + "\u3000",
                                 "\t" + upper + " \r\n"}) {
    EXPECT_EQ(parse_pin(pin), expected) << pin;
  }
  EXPECT_EQ(expected[0], 0x9f);
  EXPECT_EQ(expected[31], 0x08);
}

TEST(PinText, MalformedPinsGiveTheirTexts) {
  // Odd length is checked before the digits: a two-byte character plus 63 digits makes 65 bytes
  // and is reported as odd, not as bad hex. The byte count comes after decoding, so 62 digits give
  // 31. Only the ends are trimmed, so the space in "ab cd" counts: 5 + 60 = 65. Blank text trims
  // to nothing and gives 0 bytes.
  struct Case {
    std::string pin;
    std::string text;
  } cases[] = {
      {kDigest.substr(0, 63), "invalid argument: pinned cert sha256: odd-length hex (63 chars)"},
      {kDigest.substr(0, 62), "invalid argument: pinned cert sha256: expected 32 bytes (SHA256), got 31"},
      {"   \n", "invalid argument: pinned cert sha256: expected 32 bytes (SHA256), got 0"},
      {"g" + kDigest.substr(1), "invalid argument: pinned cert sha256: bad hex: invalid digit found in string"},
      {kDigest.substr(0, 10) + ":" + kDigest.substr(11), "invalid argument: pinned cert sha256: bad hex: invalid digit found in string"},
      {kDigest + kDigest.substr(0, 2), "invalid argument: pinned cert sha256: expected 32 bytes (SHA256), got 33"},
      // One two-byte character: length counts bytes, so 64 + 2 - 2 = 64, bad hex.
      {"\u00e9" + kDigest.substr(2), "invalid argument: pinned cert sha256: bad hex: invalid digit found in string"},
      {"\u00e9" + kDigest.substr(1), "invalid argument: pinned cert sha256: odd-length hex (65 chars)"},
      {"ab cd" + kDigest.substr(4), "invalid argument: pinned cert sha256: odd-length hex (65 chars)"},
  };
  for (const auto& c : cases) {
    try {
      parse_pin(c.pin);
      ADD_FAILURE() << "accepted " << c.pin;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
      EXPECT_EQ(std::string(e.what()), c.text) << c.pin;
    }
    // The pinned configuration must refuse the same text, so a bad pin fails at set-up.
    EXPECT_THROW(client_config_pinned(c.pin), CoreError);
  }
}

TEST(IoErrorText, TransientBreaksHaveFixedPhrases) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ECONNRESET, "connection reset"},   {EPIPE, "broken pipe"},
      {ENOTCONN, "socket is not connected"}, {ECONNABORTED, "connection aborted"},
      {ECONNREFUSED, "connection refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(io_error_text(c.err), c.text);
  EXPECT_EQ(std::string(kEofText), "unexpected end of file");
  // Anything else still reads as a lower-case phrase.
  std::string other = io_error_text(EACCES);
  EXPECT_FALSE(other.empty());
  for (char ch : other) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << other;
}

TEST(ServerName, DnsNamesAndIpLiteralsPass) {
  for (const char* ok : {"imap.example.org", "localhost", "127.0.0.1", "::1", "mail-1.host_x.ru",
                         "example.org."}) {
    // The result tests false when the name is accepted. An underscore and one trailing dot pass.
    EXPECT_FALSE(server_name_error(ok)) << ok;
  }
  // An empty label, non-ASCII letters and a trailing line break are refused; the name is not
  // trimmed first, unlike a pin.
  for (const char* bad : {"", "exa mple.org", "a..b", "почта.рф", "host\r\n", "x/y"}) {
    EXPECT_TRUE(server_name_error(bad)) << bad;
  }
}

TEST(OrdinaryTrust, BuildsWithoutTheSystemBundleFromBuiltInRoots) {
  // The built-in set alone must make a usable configuration.
  EXPECT_NO_THROW(client_config());
}

}  // namespace
}  // namespace ostrakon::net
