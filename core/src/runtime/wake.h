// Waiting that a stop always ends at once: the per-account wake handle, the
// stop descriptor a blocking wait polls beside its socket, and a sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

#include "runtime/event_fd.h"
#include "runtime/fd.h"

namespace ostrakon::runtime {

// How a wait ended.
enum class WaitResult : uint8_t { woken, timed_out, stopped };

// Wakes the one waiter of an account loop. A wake given while nobody waits
// is kept and ends the next wait at once; any number of wakes before that
// wait count as one. A wake may also be timed: it then comes at its time,
// whoever waits or not.
class WakeHandle {
 public:
  using Clock = std::chrono::steady_clock;

  // Throws CoreError::invalid_argument ("eventfd: …", "timerfd: …",
  // "epoll: …") when the system has no descriptor left.
  WakeHandle();

  void notify() const noexcept { flag_.raise(); }
  // A wake at `when`, at once when that has passed. Only the earliest timed
  // wake still to come is kept: a later one is lost when an earlier one is
  // set, so whoever sets them also shortens its own wait after that wake.
  void notify_at(Clock::time_point when) const;
  // Pollable: readable while a wake is pending. Hand it to a wait that
  // races other descriptors (IDLE), then call consume().
  int fd() const { return poll_.get(); }
  // Takes the pending wake; true when there was one. A timed wake not yet
  // due stays set.
  bool consume() const noexcept;
  // How long until the timed wake still to come; none when none is set.
  std::optional<Clock::duration> timed() const;

  // Waits up to `timeout` for a wake, consuming it. A stop requested before
  // or during the wait wins over a pending wake.
  WaitResult wait_for(std::chrono::milliseconds timeout, std::stop_token stop) const;

 private:
  EventFd flag_;
  Fd timer_;  // a timerfd on the monotonic clock, which is the steady clock's
  Fd poll_;   // an epoll set over both: readable when either is
  mutable std::mutex timer_mutex_;
};

// An eventfd raised when `stop` is requested (at once when it already is),
// so a poll() on sockets can be ended by a stop.
class StopFd {
 public:
  explicit StopFd(std::stop_token stop);
  StopFd(const StopFd&) = delete;
  StopFd& operator=(const StopFd&) = delete;

  int fd() const { return flag_.fd(); }
  bool stopped() const { return token_.stop_requested(); }

 private:
  struct Raise {
    const EventFd* flag;
    void operator()() const noexcept { flag->raise(); }
  };

  // Declared first so it outlives the callback that writes to it.
  EventFd flag_;
  std::stop_token token_;
  std::stop_callback<Raise> callback_;
};

// Sleeps for `duration`; only a stop cuts it short. True when the whole
// duration passed, false when stopped.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace ostrakon::runtime
