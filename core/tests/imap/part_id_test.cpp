/*
 * Checks the two part-id functions against one table: `valid_part_id` decides whether a dotted id
 * passes, and `part_path` turns an id that passes into its numbers.
 */
#include "imap/part_id.h"

#include <gtest/gtest.h>

#include <optional>

namespace ostrakon::imap {
namespace {

TEST(PartId, ValidIdsReadAsNumbersAndNothingElsePasses) {
  using Path = std::vector<uint32_t>;
  // Leading zeros are accepted up to ten digits, so "01.0000000007" reads as {1, 7}, while the
  // eleven digits of "1.00000000001" are refused although the value itself would fit.
  struct Case {
    const char* id;
    std::optional<Path> path;  // absent: refused
  } cases[] = {
      {"1", Path{1}},
      {"2.3", Path{2, 3}},
      {"1.2.3.4", Path{1, 2, 3, 4}},
      {"10.11", Path{10, 11}},
      {"4294967295", Path{4294967295u}},
      {"01.0000000007", Path{1, 7}},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1..2", std::nullopt},
      {"4294967296", std::nullopt},
      {"1.00000000001", std::nullopt},
      {"1.TEXT", std::nullopt},
      {"HEADER", std::nullopt},
      {"1]", std::nullopt},
      {"1 2", std::nullopt},
      {"1\r\n", std::nullopt},
      {"-1", std::nullopt},
      {"1,2", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_part_id(c.id), c.path.has_value()) << '"' << c.id << '"';
    if (c.path) {
      EXPECT_EQ(part_path(c.id), *c.path) << c.id;
    }
  }
}

}  // namespace
}  // namespace ostrakon::imap
