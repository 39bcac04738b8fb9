/*
 * Tests three steps over IMAP UID sets. `parse_uid_set` turns text into ranges, `expand_uid_set`
 * goes from text straight to a list of UIDs, and `vanished_uids` expands parsed ranges against the
 * mailbox's UIDNEXT. Both expansions take a limit on the number of UIDs and give no partial list
 * when it is exceeded.
 */
#include "imap/uid_set.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrakon::imap {
namespace {

constexpr uint32_t kTop = 4294967295u;

// A reversed range is put in order, so `5:3` becomes {3, 5}, but the ranges themselves keep their
// written order and are not merged. Since 0 stands for '*', a written 0 has to be refused.
TEST(UidSet, ReadsRangesAndRefusesWhatIsNotASet) {
  using Ranges = std::vector<UidRange>;
  struct Case {
    const char* text;
    std::optional<Ranges> ranges;
  } cases[] = {
      {"7", Ranges{{7, 7}}},
      {"41,43:45", Ranges{{41, 41}, {43, 45}}},
      {"5:3", Ranges{{3, 5}}},
      {"9,2:2,1", Ranges{{9, 9}, {2, 2}, {1, 1}}},
      {"4294967295", Ranges{{kTop, kTop}}},
      {"0000000001:12", Ranges{{1, 12}}},
      // A '*' end is kept as 0, in the place it was written.
      {"*", Ranges{{0, 0}}},
      {"3:*", Ranges{{3, 0}}},
      {"*:3", Ranges{{0, 3}}},
      {"1,4:*", Ranges{{1, 1}, {4, 0}}},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"1:0", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999", std::nullopt},
      {"00000000001", std::nullopt},
      {"1,", std::nullopt},
      {",1", std::nullopt},
      {"1,,2", std::nullopt},
      {"1:", std::nullopt},
      {":1", std::nullopt},
      {"1:2:3", std::nullopt},
      {"**", std::nullopt},
      {"1:*5", std::nullopt},
      {" 1", std::nullopt},
      {"1 2", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1;2", std::nullopt},
      {"1\r\n", std::nullopt},
      {"(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uid_set(c.text), c.ranges) << '"' << c.text << '"';
}

// The result is empty both for a refused text and for too many UIDs. The range ending at
// 4294967295 matters because a 32-bit counter stepped past it would wrap to 0.
TEST(UidSet, ExpandsWithinTheCountAndNeverPastIt) {
  using Uids = std::vector<uint32_t>;
  struct Case {
    const char* text;
    size_t most;
    Uids uids;
  } cases[] = {
      {"304,319:320", 3, {304, 319, 320}},
      {"5:3", 10, {3, 4, 5}},
      {"3,1", 10, {3, 1}},
      {"4294967294:4294967295", 2, {kTop - 1, kTop}},
      {"1:3", 2, {}},
      {"1,2,3", 2, {}},
      {"1:3,7", 3, {}},
      // A range far past the count is refused before any UID of it is kept.
      {"1:4294967295", 1000, {}},
      {"2,1:4294967295", 1000, {}},
      {"3:*", 10, {}},
      {"*", 10, {}},
      {"1,x", 10, {}},
      {"", 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_uid_set(c.text, c.most), c.uids) << c.text;
}

TEST(UidSet, VanishedUidsStopBelowUidnext) {
  using Uids = std::vector<uint32_t>;
  struct Case {
    const char* set;
    uint32_t uidnext;
    size_t most;
    // An empty list means that no UID qualifies; an absent one means that the limit was exceeded.
    std::optional<Uids> uids;
  } cases[] = {
      {"1:3,7", 10, 100, Uids{1, 2, 3, 7}},
      {"5:20", 10, 100, Uids{5, 6, 7, 8, 9}},
      {"12:15", 10, 100, Uids{}},
      {"8:*", 10, 100, Uids{8, 9}},
      {"*:8", 10, 100, Uids{8, 9}},
      {"*", 10, 100, Uids{9}},
      {"12:*", 10, 100, Uids{9}},
      // UIDNEXT 1: no UID exists yet, so even a '*' names none.
      {"*", 1, 100, Uids{}},
      {"3:*,1", 1, 100, Uids{}},
      // UIDNEXT unknown: ranges whole, '*' ranges left out.
      {"3:5", 0, 100, Uids{3, 4, 5}},
      {"3:*,8", 0, 100, Uids{8}},
      // The count covers every range together.
      {"1:5", 10, 5, Uids{1, 2, 3, 4, 5}},
      {"1:5", 10, 4, std::nullopt},
      {"1:3,4:6", 10, 5, std::nullopt},
      {"1:3,20:4000000", 10, 3, Uids{1, 2, 3}},
      {"1:4294967295", 0, 1000, std::nullopt},
      {"1:*", 4294967295u, 1000, std::nullopt},
  };
  // '*' stands for UIDNEXT - 1. With UIDNEXT 10, `12:*` is the range 9 to 12, of which 9 alone
  // lies below 10. Cutting comes before counting, so `20:4000000` adds nothing to the limit of 3.
  for (const auto& c : cases) {
    EXPECT_EQ(vanished_uids(parse_uid_set(c.set).value(), c.uidnext, c.most), c.uids)
        << c.set << " below " << c.uidnext;
  }
}

}  // namespace
}  // namespace ostrakon::imap
