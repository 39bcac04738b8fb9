#include "core/wakers.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace ostrakon::core {
namespace {

// Loops and commands ask for an account's handle from many threads at once;
// they must all get the one handle, or a wake would reach nobody.
TEST(Wakers, EveryThreadGetsTheSameHandlePerAccount) {
  WakerMap wakers;
  LastPassMap passes;
  constexpr int kThreads = 8;
  std::vector<std::vector<const runtime::WakeHandle*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const AccountId id("A" + std::to_string(i % 4));
        seen[t].push_back(waker_for(wakers, id).get());
        passes.set(id.text(), i);
        (void)passes.get(id.text());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    std::set<const runtime::WakeHandle*> handles;
    for (const auto& s : seen) {
      for (size_t k = static_cast<size_t>(i); k < s.size(); k += 4) handles.insert(s[k]);
    }
    EXPECT_EQ(handles.size(), 1u) << i;
  }
  EXPECT_TRUE(passes.get("A0").has_value());
}

}  // namespace
}  // namespace ostrakon::core
