/*
 * Checks two date parsers against tables of input text and expected milliseconds since the Unix
 * epoch. Accepted rows mostly spell one instant, kBase, in different ways, so a row that expects
 * another value shows a fraction, a missing part or another date at work. A failing row prints its
 * input text, since the loop gives no other hint of which one broke.
 */
#include "text/datetime.h"

#include <gtest/gtest.h>

namespace ostrakon::text {
namespace {

// 2024-01-05T10:20:30Z
constexpr int64_t kBase = 1704450030000;

struct Case {
  const char* text;
  // Empty means the parser must reject the text; 0 could not say that, being the epoch itself.
  std::optional<int64_t> millis;
};

TEST(Rfc2822Date, Table) {
  // A zone ahead of UTC is subtracted: 10:20:30.5 +0130 is kBase plus 500 ms less 90 minutes.
  // Fraction digits past the third are cut, so .987654 adds 987. Absent seconds count as 0, 30000
  // ms before kBase, and an absent zone reads as UTC.
  const Case cases[] = {
      {"Fri, 05 Jan 2024 10:20:30 +0000", kBase},
      {"5 Jan 2024 13:20:30 +0300", kBase},
      {"Fri, 5 Jan 2024 05:20:30 -0500", kBase},
      {"Fri, 05 Jan 2024 10:20:30 GMT", kBase},
      {"Fri, 05 Jan 2024 02:20:30 PST", kBase},
      {"Fri, 05 Jan 2024 10:20:30 Z", kBase},
      {"Fri, 05 Jan 2024 10:20:30 +0000 (UTC)", kBase},
      {"  Fri,05 Jan 2024 10:20:30  +0000  ", kBase},
      {"Friday, 05 JAN 2024 10:20:30 +0000", kBase},
      {"Fri, 05 Jan 24 10:20:30 +0000", kBase},
      {"Fri, 05 Jan 2024 10:20:30.987654 +0000", kBase + 987},
      {"Fri, 05 Jan 2024 10:20:30.5 +0130", kBase + 500 - 90 * 60000},
      {"Fri, 05 Jan 2024 10:20 +0000", kBase - 30000},
      {"Fri, 05 Jan 2024 10:20:30", kBase},
      {"Mon, 01 Jan 1990 00:00:00 +0000", 631152000000},
      {"Thu, 29 Feb 2024 00:00:00 +0000", 1709164800000},
      {"Wed, 31 Dec 1969 23:59:59 +0000", -1000},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"Fri, 05 Foo 2024 10:20:30 +0000", std::nullopt},
      {"Fri, 30 Feb 2024 10:20:30 +0000", std::nullopt},
      {"Fri, 05 Jan 2024 24:00:00 +0000", std::nullopt},
      {"Fri, 05 Jan 2024 10:60:00 +0000", std::nullopt},
      {"Fri, 05 Jan 2024 10:20:30 +0099", std::nullopt},
      {"Fri, 05 Jan 2024 10:20:30 +00", std::nullopt},
      {"Fri, 05 Jan 2024 10:20:30 +0000 trailing", std::nullopt},
      {"Fri, 05 Jan 2024 10:20:30.x +0000", std::nullopt},
      {"Fri, 05 Jan 20245 10:20:30 +0000", std::nullopt},
      {"Fri, 05 Jan 2024 10:20:30 XYZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc2822_date(c.text), c.millis) << c.text;
}

TEST(InternalDate, Table) {
  // Stricter than the table above: hyphens, a four-digit year and a numeric zone are required,
  // while enclosing quotes and a space-padded day are accepted.
  const Case cases[] = {
      {"05-Jan-2024 10:20:30 +0000", kBase},
      {"\"05-Jan-2024 13:20:30 +0300\"", kBase},
      {" 5-Jan-2024 10:20:30 +0000", kBase},
      {"5-Jan-2024 11:20:30 +0100", kBase},
      {"05-jan-2024 10:20:30 -0000", kBase},
      {"05-Jan-2024 10:20:30", std::nullopt},
      {"05-Jan-24 10:20:30 +0000", std::nullopt},
      {"05 Jan 2024 10:20:30 +0000", std::nullopt},
      {"32-Jan-2024 10:20:30 +0000", std::nullopt},
      {"05-Jan-2024 10:20:30 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_internaldate(c.text), c.millis) << c.text;
}

}  // namespace
}  // namespace ostrakon::text
