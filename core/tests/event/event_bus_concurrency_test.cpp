#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "event/event.h"

namespace ostrakon::event {
namespace {

// Emitters on many threads while receivers read on theirs: within the
// capacity nothing is lost, and each emitter's events arrive in its order.
TEST(EventBusConcurrency, ManyEmittersLoseNothingWithinCapacity) {
  constexpr int kThreads = 8;
  constexpr uint32_t kPerThread = 64;  // 512 in all: exactly the capacity
  EventBus bus;
  std::vector<Receiver> receivers;
  for (int i = 0; i < 2; ++i) receivers.push_back(bus.subscribe());

  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&bus, t] {
      EventBus mine = bus;
      for (uint32_t i = 0; i < kPerThread; ++i) {
        mine.emit(SyncProgress{AccountId("A" + std::to_string(t)), "", i, kPerThread});
      }
    });
  }
  std::vector<std::thread> readers;
  std::vector<std::vector<SyncProgress>> seen(receivers.size());
  for (size_t r = 0; r < receivers.size(); ++r) {
    readers.emplace_back([&, r] {
      while (seen[r].size() < kThreads * kPerThread) {
        auto got = receivers[r].recv();
        ASSERT_TRUE(std::holds_alternative<CoreEvent>(got));
        seen[r].push_back(std::get<SyncProgress>(std::get<CoreEvent>(got)));
      }
    });
  }
  for (auto& t : emitters) t.join();
  for (auto& t : readers) t.join();

  for (const auto& events : seen) {
    ASSERT_EQ(events.size(), kThreads * kPerThread);
    std::vector<uint32_t> next(kThreads, 0);
    for (const auto& e : events) {
      int t = std::stoi(e.account_id.text().substr(1));
      EXPECT_EQ(e.done, next[t]++);
    }
  }
}

}  // namespace
}  // namespace ostrakon::event
