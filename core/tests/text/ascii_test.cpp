#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ostrakon::text {
namespace {

TEST(AsciiCase, LowerChangesOnlyAsciiLetters) {
  struct Case {
    char in;
    char out;
  };
  const Case cases[] = {
      {'A', 'a'},   {'Z', 'z'},       {'M', 'm'},       {'a', 'a'},       {'z', 'z'},
      {'@', '@'},   {'[', '['},       {'`', '`'},       {'{', '{'},       {'0', '0'},
      {'\0', '\0'}, {'\x7f', '\x7f'}, {'\xc3', '\xc3'}, {'\x80', '\x80'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.in), c.out) << static_cast<int>(static_cast<unsigned char>(c.in));
  }
}

TEST(AsciiCase, EqualButForAsciiCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"UTC", "utc", true},
      {"Anna@Example.COM", "anna@example.com", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"@", "`", false},  // neighbours of the letters are no letters
      {"[", "{", false},
      {"Ä", "ä", false},  // UTF-8 letters keep their case
      {std::string_view("x\0y", 3), std::string_view("X\0Y", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace ostrakon::text
