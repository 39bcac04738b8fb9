#include "runtime/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace ostrakon::runtime {
namespace {

// Every item is worked on exactly once, whatever the number of threads, and
// each result lands in its own slot.
TEST(ParallelFor, EveryItemOnceIntoItsOwnSlot) {
  for (size_t threads : {size_t{1}, size_t{3}, size_t{8}}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{500}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " items");
      std::vector<size_t> out(count, 0);
      std::atomic<size_t> calls{0};
      parallel_for(count, threads, [&](size_t i) {
        out[i] = i * i + 1;
        calls.fetch_add(1);
      });
      EXPECT_EQ(calls.load(), count);
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(out[i], i * i + 1);
    }
  }
}

// A failing item's exception reaches the caller only once every thread has
// stopped touching the caller's data; items not yet started are skipped.
TEST(ParallelFor, AFailureIsRethrownAfterEveryThreadStopped) {
  for (size_t threads : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(threads);
    std::vector<int> touched(1000, 0);
    EXPECT_THROW(parallel_for(touched.size(), threads,
                              [&](size_t i) {
                                touched[i] = 1;
                                if (i == 10) throw std::runtime_error("item 10");
                              }),
                 std::runtime_error);
    // Read after the call: a thread still running would race with this.
    size_t done = 0;
    for (int t : touched) done += static_cast<size_t>(t);
    EXPECT_GE(done, 11u);
    if (threads == 1) {
      EXPECT_EQ(done, 11u);
    }
  }
}

}  // namespace
}  // namespace ostrakon::runtime
