#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrakon::runtime {
namespace {

using namespace std::chrono_literals;

// Every job waits until all of them run at once: with a pool that queued a
// job behind a busy worker this would never finish.
TEST(WorkerPool, EveryJobStartsAtOnceWhileOthersBlock) {
  WorkerPool pool;
  constexpr int kJobs = 24;
  std::latch all_running(kJobs);
  std::latch done(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    pool.submit([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(pool.worker_count(), static_cast<size_t>(kJobs));
}

TEST(WorkerPool, IdleWorkersTakeTheNextJobsAndSurviveAThrow) {
  WorkerPool pool;
  std::latch first(1);
  pool.submit([&] {
    first.count_down();
    throw std::runtime_error("boom");
  });
  first.wait();
  for (int i = 0; i < 20; ++i) {
    while (pool.idle_count() < 1) std::this_thread::sleep_for(1ms);
    std::latch one(1);
    pool.submit([&] { one.count_down(); });
    one.wait();
  }
  EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(WorkerPool, DestructionWaitsForRunningJobs) {
  std::atomic<int> finished{0};
  {
    WorkerPool pool;
    for (int i = 0; i < 4; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(20ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 4);
}

}  // namespace
}  // namespace ostrakon::runtime
