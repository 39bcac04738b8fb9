#include "runtime/wake.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace ostrakon::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits that a wake or a stop should end; minutes beyond kEnds, so a wait
// that ends within kEnds was ended by the wake or the stop.
constexpr auto kLong = 5min;
constexpr auto kEnds = 60s;

// Runs `wait` on a thread of its own: what it answered, or none when it was
// still waiting after kEnds (the wait is then left to run out).
template <typename Wait>
auto ends(Wait wait) -> std::optional<decltype(wait())> {
  auto ended = std::async(std::launch::async, wait);
  if (ended.wait_for(kEnds) != std::future_status::ready) return std::nullopt;
  return ended.get();
}

TEST(WakeHandle, WakesBeforeAWaitCountAsOne) {
  WakeHandle h;
  std::stop_source stop;
  h.notify();
  h.notify();
  EXPECT_EQ(h.wait_for(kLong, stop.get_token()), WaitResult::woken);
  EXPECT_EQ(h.wait_for(50ms, stop.get_token()), WaitResult::timed_out);
}

TEST(WakeHandle, WakeFromAnotherThreadEndsAWait) {
  WakeHandle h;
  std::stop_source stop;
  std::thread waker([&] {
    std::this_thread::sleep_for(30ms);
    h.notify();
  });
  EXPECT_EQ(ends([&] { return h.wait_for(kLong, stop.get_token()); }), WaitResult::woken);
  waker.join();
  EXPECT_FALSE(h.consume());
}

TEST(WakeHandle, StopEndsAWaitAndWinsOverAPendingWake) {
  WakeHandle h;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  EXPECT_EQ(ends([&] { return h.wait_for(kLong, stop.get_token()); }), WaitResult::stopped);
  stopper.join();

  h.notify();
  EXPECT_EQ(h.wait_for(kLong, stop.get_token()), WaitResult::stopped);
  // The wake is still there for whoever waits next without a stop.
  EXPECT_TRUE(h.consume());
}

TEST(WakeHandle, FdWakesAPoll) {
  WakeHandle h;
  std::thread waker([&] {
    std::this_thread::sleep_for(30ms);
    h.notify();
  });
  pollfd fd{h.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 60000), 1);
  EXPECT_TRUE(fd.revents & POLLIN);
  waker.join();
  EXPECT_TRUE(h.consume());
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

TEST(WakeHandle, ATimedWakeComesAtItsTimeAndOnlyTheEarliestIsKept) {
  WakeHandle h;
  std::stop_source stop;
  h.notify_at(Clock::now() + 10s);
  h.notify_at(Clock::now() + 60s);
  ASSERT_TRUE(h.timed());
  EXPECT_LE(*h.timed(), 10s);
  EXPECT_FALSE(h.consume());

  const auto start = Clock::now();
  h.notify_at(start + 50ms);
  EXPECT_EQ(h.wait_for(kLong, stop.get_token()), WaitResult::woken);
  EXPECT_GE(Clock::now(), start + 50ms) << "woken before its time";
  EXPECT_FALSE(h.timed());
  EXPECT_EQ(h.wait_for(50ms, stop.get_token()), WaitResult::timed_out);
}

TEST(WakeHandle, ATimedWakeThatCameStaysPendingWhenAnotherIsSet) {
  WakeHandle h;
  h.notify_at(Clock::now() + 20ms);
  std::this_thread::sleep_for(100ms);
  h.notify_at(Clock::now() + 60s);
  EXPECT_TRUE(h.consume());
  EXPECT_FALSE(h.consume());
  EXPECT_TRUE(h.timed());
  // A time already past wakes at once.
  h.notify_at(Clock::now() - 1s);
  pollfd fd{h.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 1);
  EXPECT_TRUE(h.consume());
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

TEST(StopFd, ReadableOnceStopIsRequested) {
  std::stop_source stop;
  StopFd fd(stop.get_token());
  pollfd p{fd.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  stopper.join();
  EXPECT_TRUE(fd.stopped());

  // A token stopped before the descriptor exists raises it at once.
  StopFd late(stop.get_token());
  pollfd q{late.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&q, 1, 0), 1);
}

TEST(SleepFor, OnlyAStopCutsItShort) {
  std::stop_source stop;
  const auto start = Clock::now();
  EXPECT_TRUE(sleep_for(60ms, stop.get_token()));
  EXPECT_GE(Clock::now(), start + 60ms) << "ended before its time";

  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  EXPECT_EQ(ends([&] { return sleep_for(kLong, stop.get_token()); }), false);
  stopper.join();
}

}  // namespace
}  // namespace ostrakon::runtime
