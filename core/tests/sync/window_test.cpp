// The pure rules of a folder sync: the backfill window and its batches, the
// prefetch date cut-off, and the comparison form of flag lists.
#include <gtest/gtest.h>

#include <limits>

#include "sync/initial.h"
#include "sync/reconcile.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {
namespace {

// The highest UID that can exist is uidnext - 1, and the window reaches down from there by 2000
// UIDs at most. For 4501 that is 2501 to 4500, cut into ten ranges with 4301-4500 first; for 151
// it is the single short range 1-150.
TEST(InitialBatches, WindowEndsBelowUidnextInBatchesOf200NewestFirst) {
  struct Case {
    uint32_t uidnext;
    size_t batches;
    UidRange first;
    UidRange last;
  };
  const Case cases[] = {
      {0, 0, {}, {}},
      {1, 0, {}, {}},
      {2, 1, {1, 1}, {1, 1}},
      {151, 1, {1, 150}, {1, 150}},
      {2001, 10, {1801, 2000}, {1, 200}},
      {2002, 10, {1802, 2001}, {2, 201}},  // UID 1 is outside the window
      {4501, 10, {4301, 4500}, {2501, 2700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uidnext);
    const auto batches = initial_batches(c.uidnext, kInitialWindow);
    ASSERT_EQ(batches.size(), c.batches);
    // Besides guarding front() and back(), this keeps uidnext 0 away from the last check, where
    // uidnext - 1 would wrap around and expect a full window.
    if (batches.empty()) continue;
    EXPECT_EQ(batches.front(), c.first);
    EXPECT_EQ(batches.back(), c.last);
    // The sum and the adjacency check together rule out gaps and overlaps: each range must end
    // right below the one before it.
    uint32_t covered = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
      covered += batches[i].hi - batches[i].lo + 1;
      if (i) {
        EXPECT_EQ(batches[i].hi + 1, batches[i - 1].lo);
      }
    }
    EXPECT_EQ(covered, std::min<uint32_t>(c.uidnext - 1, kInitialWindow));
  }
}

// A month is 30 * 86,400,000 = 2,592,000,000 ms. Zero or fewer months give INT64_MIN, a cut-off
// that no date lies before. The last two rows overflow at different steps, so both the product and
// the subtraction need their own saturation.
TEST(PrefetchCutoff, MonthsOfThirtyDaysSaturating) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kT = 1'800'000'000'000;
  struct Case {
    int64_t now;
    int64_t months;
    int64_t cutoff;
  };
  const Case cases[] = {
      {kT, 0, kMin},
      {kT, -3, kMin},
      {kT, 1, kT - 2'592'000'000},
      {kT, 12, kT - 12 * 2'592'000'000},
      {kT, kMax, kT - kMax},  // the product saturates
      {kMin + 5, 1, kMin},    // the difference alone saturates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.months);
    EXPECT_EQ(prefetch_cutoff(c.now, c.months), c.cutoff);
  }
}

// The form holds lower-case names in alphabetical order with repeats dropped, so two flag lists
// can be compared with plain equality.
TEST(AsSorted, OrderAndRepetitionDoNotMatter) {
  struct Case {
    std::vector<Flag> flags;
    std::vector<std::string> form;
  };
  const Case cases[] = {
      {{}, {}},
      {{Flag::Seen, Flag::Flagged}, {"flagged", "seen"}},
      {{Flag::Flagged, Flag::Seen, Flag::Flagged}, {"flagged", "seen"}},
      {{Flag::Deleted, Flag::Draft, Flag::Answered}, {"answered", "deleted", "draft"}},
  };
  for (const auto& c : cases) EXPECT_EQ(as_sorted(c.flags), c.form);
}

}  // namespace
}  // namespace ostrakon::sync
