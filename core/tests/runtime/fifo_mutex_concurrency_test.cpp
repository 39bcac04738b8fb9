#include "runtime/fifo_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrakon::runtime {
namespace {

using namespace std::chrono_literals;

void wait_until_queued(const FifoMutex& m, size_t n) {
  while (m.queued() < n) std::this_thread::sleep_for(1ms);
}

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
  FifoMutex m;
  m.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  constexpr int kWaiters = 12;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      m.lock();
      {
        std::lock_guard lk(order_mutex);
        order.push_back(i);
      }
      m.unlock();
    });
    // The next thread starts only once this one is in the queue, so the
    // arrival order is the index order.
    wait_until_queued(m, static_cast<size_t>(i + 1));
  }
  m.unlock();
  for (auto& t : threads) t.join();
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

// A stopped waiter leaves the queue: at the front or in the middle, the one
// behind it gets the lock as soon as the holder releases it.
TEST(FifoMutex, StoppedWaiterDoesNotHoldUpThoseBehind) {
  for (const bool stopped_is_front : {true, false}) {
    SCOPED_TRACE(stopped_is_front ? "stopped waiter at the front" : "stopped waiter second");
    FifoMutex m;
    m.lock();
    std::stop_source stop;
    std::atomic<int> stopped_result{-1};
    std::atomic<bool> last_got{false};
    std::thread first_plain;
    if (!stopped_is_front) {
      first_plain = std::thread([&] {
        m.lock();
        m.unlock();
      });
      wait_until_queued(m, 1);
    }
    std::thread stoppable([&] { stopped_result = m.lock(stop.get_token()) ? 1 : 0; });
    wait_until_queued(m, stopped_is_front ? 1 : 2);
    std::thread last([&] {
      m.lock();
      last_got = true;
      m.unlock();
    });
    wait_until_queued(m, stopped_is_front ? 2 : 3);

    stop.request_stop();
    stoppable.join();
    EXPECT_EQ(stopped_result, 0);
    EXPECT_EQ(m.queued(), stopped_is_front ? 1u : 2u);

    m.unlock();
    last.join();
    if (first_plain.joinable()) first_plain.join();
    EXPECT_TRUE(last_got);
    EXPECT_TRUE(m.try_lock());
    m.unlock();
  }
}

TEST(FifoMutex, StopRequestedBeforeLockGivesUpAtOnceUnlessFree) {
  FifoMutex m;
  std::stop_source stop;
  stop.request_stop();
  // A free lock is still taken: the stop only ends waiting.
  EXPECT_TRUE(m.lock(stop.get_token()));
  std::thread other([&] { EXPECT_FALSE(m.lock(stop.get_token())); });
  other.join();
  EXPECT_EQ(m.queued(), 0u);
  m.unlock();
}

TEST(FifoMutex, TryLockDoesNotJumpTheQueue) {
  FifoMutex m;
  m.lock();
  std::thread waiter([&] {
    m.lock();
    m.unlock();
  });
  wait_until_queued(m, 1);
  EXPECT_FALSE(m.try_lock());
  m.unlock();
  waiter.join();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
}  // namespace ostrakon::runtime
