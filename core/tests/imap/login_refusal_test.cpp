/*
 * Checks the text shown for a refused login: the tag is dropped, the server's status word, code
 * and message are kept, and the password is replaced by *** wherever it occurs. Matching is
 * case-sensitive and covers the assembled text, status word included.
 */
#include "imap/login_refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrakon::imap {
namespace {

TEST(LoginRefusal, KeepsTheServersWordsAndNoPartOfThePassword) {
  // Four characters is the shortest password masked here; with one to three the free text is
  // dropped instead. For "a***", masking "aa***" once gives "a***", the password again, so a
  // second pass is needed to reach "***".
  struct Case {
    const char* password;
    const char* line;
    const char* text;
  } cases[] = {
      {"hunter22", "A1 NO [AUTHENTICATIONFAILED] Invalid credentials",
       "NO [AUTHENTICATIONFAILED] Invalid credentials"},
      {"hunter22", "A1 NO login hunter22 refused, hunter22!", "NO login *** refused, ***!"},
      {"hunter22", "A1 NO [ALERT hunter22] no", "NO [ALERT ***] no"},
      {"hunter22", "A1 BAD [UNAVAILABLE] later", "BAD [UNAVAILABLE] later"},
      {"hunter22", "A1 NO", "NO "},
      {"pass", "A1 NO pass", "NO ***"},
      {"pass", "A1 NO PASS", "NO PASS"},
      // Masking never leaves the password behind, even where the mask
      // completes it again.
      {"a***", "A1 NO aa***", "NO ***"},
      {"NO x", "A1 NO x", "***"},
      // Too short to mask: the word and code only.
      {"abc", "A1 NO [AUTHENTICATIONFAILED] abc is wrong", "NO [AUTHENTICATIONFAILED]"},
      {"abc", "A1 NO wrong", "NO"},
      {"o", "A1 NO [UNAVAILABLE] try later", "NO [UNAVAILABLE]"},
      {"", "A1 NO [AUTHENTICATIONFAILED] bad", "NO [AUTHENTICATIONFAILED] bad"},
  };
  for (const auto& c : cases) {
    const std::string text =
        login_refusal_text(parse_response(std::string(c.line) + "\r\n"), c.password);
    EXPECT_EQ(text, c.text) << c.line;
    // Searching for an empty string always succeeds at position 0, so the check would fail for an
    // empty password.
    if (*c.password) {
      EXPECT_EQ(text.find(c.password), std::string::npos) << c.line;
    }
  }
}

}  // namespace
}  // namespace ostrakon::imap
