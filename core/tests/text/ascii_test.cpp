/*
 * Checks that the ASCII case helpers fold only A-Z and a-z and pass all other bytes through, so
 * UTF-8 and Latin-1 text survives them unchanged. Single characters are tested first, then whole
 * strings, then the two comparisons, which must agree with the same folding. The tables favour
 * bytes that differ from another only by 0x20, the distance between upper and lower case, because
 * code that flips or masks that bit without a range check fails on them.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ostrakon::text {
namespace {

// '@' and '[' sit just outside A-Z, '`' and '{' just outside a-z, so a bound that is off by one
// shows up here. The bytes from 0x80 up are negative where char is signed and must still fall
// outside the range.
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
    // The detour through unsigned char prints 0xC3 as 195 on every platform, not as a negative
    // number.
    EXPECT_EQ(ascii_lower(c.in), c.out) << static_cast<int>(static_cast<unsigned char>(c.in));
  }
}

TEST(AsciiCase, UpperChangesOnlyAsciiLetters) {
  struct Case {
    char in;
    char out;
  };
  const Case cases[] = {
      {'a', 'A'},   {'z', 'Z'},       {'m', 'M'},       {'A', 'A'},       {'Z', 'Z'},
      {'@', '@'},   {'[', '['},       {'`', '`'},       {'{', '{'},       {'0', '0'},
      {'\0', '\0'}, {'\x7f', '\x7f'}, {'\xe4', '\xe4'}, {'\xff', '\xff'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_upper(c.in), c.out) << static_cast<int>(static_cast<unsigned char>(c.in));
  }
}

// The row with a NUL gives its length, since a string_view built from a bare literal would stop at
// the NUL and leave the 'b' untested.
TEST(AsciiCase, TextChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view in;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Text/HTML", "text/html", "TEXT/HTML"},
      {"auth PLAIN login", "auth plain login", "AUTH PLAIN LOGIN"},
      {"@[`{", "@[`{", "@[`{"},
      {"Äpfel İi Straße", "Äpfel İi straße", "ÄPFEL İI STRAßE"},  // UTF-8 keeps its case
      {"\xc0\xe0\xff", "\xc0\xe0\xff", "\xc0\xe0\xff"},           // as do Latin-1 bytes
      {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(ascii_upper(c.in), c.upper) << c.in;
  }
}

// '@' (0x40) and '`' (0x60) differ only in the case bit and must stay unequal, as must '[' and
// '{'. A common prefix isn't enough: "abc" and "abcd" differ by length.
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

// A text shorter than the prefix is a plain no, so the length has to be checked before the bytes
// are compared. 0xC0 and 0xE0 again differ only by 0x20 and don't match.
TEST(AsciiCase, BeginsWithButForAsciiCase) {
  struct Case {
    std::string_view s;
    std::string_view prefix;
    bool starts;
  };
  const Case cases[] = {
      {"", "", true},
      {"HTTPS://host", "https://", true},
      {"Re: hello", "re:", true},
      {"re", "re:", false},  // shorter than the prefix
      {"Rf: x", "re:", false},
      {"`e:", "@e:", false},
      {"Äb", "äb", false},  // UTF-8 letters keep their case
      {"\xc0x", "\xe0x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_istarts_with(c.s, c.prefix), c.starts) << c.s << " / " << c.prefix;
  }
}

}  // namespace
}  // namespace ostrakon::text
