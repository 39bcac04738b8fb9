#include "runtime/wake.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "error/core_error.h"

namespace ostrakon::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// poll() takes whole milliseconds as an int; round up so a wait never ends
// early and spins.
int poll_timeout(Clock::duration remaining) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

CoreError system_failure(const char* what) {
  return CoreError::invalid_argument(std::string(what) + ": " +
                                     std::error_code(errno, std::system_category()).message());
}

// True when the timer had expired; it is disarmed then.
bool take_expiry(int timer) noexcept {
  uint64_t expirations = 0;
  return ::read(timer, &expirations, sizeof expirations) ==
         static_cast<ssize_t>(sizeof expirations);
}

}  // namespace

WakeHandle::WakeHandle()
    : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      poll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!timer_) throw system_failure("timerfd");
  if (!poll_) throw system_failure("epoll");
  for (int fd : {flag_.fd(), timer_.get()}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) throw system_failure("epoll");
  }
}

void WakeHandle::notify_at(Clock::time_point when) const {
  const auto since_epoch = when.time_since_epoch();
  if (when <= Clock::now()) {
    notify();
    return;
  }
  std::lock_guard lock(timer_mutex_);
  // Arming the timer again forgets an expiry nobody took yet: that one stays
  // a wake.
  if (take_expiry(timer_.get())) flag_.raise();
  if (auto remaining = timed(); remaining && Clock::now() + *remaining <= when) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(secs.count());
  at.it_value.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
    // Without the timer the wake comes early rather than never.
    notify();
  }
}

std::optional<WakeHandle::Clock::duration> WakeHandle::timed() const {
  itimerspec current{};
  if (::timerfd_gettime(timer_.get(), &current) != 0) return std::nullopt;
  if (current.it_value.tv_sec == 0 && current.it_value.tv_nsec == 0) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(current.it_value.tv_sec) +
      std::chrono::nanoseconds(current.it_value.tv_nsec));
}

bool WakeHandle::consume() const noexcept {
  const bool woken = flag_.drain();
  const bool due = take_expiry(timer_.get());
  return woken || due;
}

WaitResult WakeHandle::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) const {
  if (stop.stop_requested()) return WaitResult::stopped;
  if (consume()) return WaitResult::woken;
  StopFd stop_fd(stop);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{fd(), POLLIN, 0}, {stop_fd.fd(), POLLIN, 0}};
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
