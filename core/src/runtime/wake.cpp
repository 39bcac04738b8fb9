#include "runtime/wake.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace ostrakon::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// poll() takes whole milliseconds as an int; round up so a wait never ends
// early and spins.
int poll_timeout(Clock::duration remaining) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

}  // namespace

WaitResult WakeHandle::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) const {
  if (stop.stop_requested()) return WaitResult::stopped;
  if (consume()) return WaitResult::woken;
  StopFd stop_fd(stop);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{flag_.fd(), POLLIN, 0}, {stop_fd.fd(), POLLIN, 0}};
    const int rc = ::poll(fds, 2, poll_timeout(deadline - Clock::now()));
    if (stop.stop_requested()) return WaitResult::stopped;
    // Another waiter on the same handle may have taken the wake first; then
    // this one waits on.
    if (rc > 0 && (fds[0].revents & POLLIN) && consume()) return WaitResult::woken;
    if (rc < 0 && errno != EINTR) return WaitResult::timed_out;
    if (Clock::now() >= deadline) return WaitResult::timed_out;
  }
}

StopFd::StopFd(std::stop_token stop) : token_(stop), callback_(std::move(stop), Raise{&flag_}) {}

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // The predicate is never true, so only the deadline or a stop ends the
  // wait; spurious wake-ups go back to sleep.
  cv.wait_for(lk, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace ostrakon::runtime
