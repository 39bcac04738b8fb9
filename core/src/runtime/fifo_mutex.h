// The engine lock: a mutex that serves its waiters in arrival order, so a
// command that waits behind a long manual sync is not overtaken by later
// ones, and a waiter can give up when its thread is asked to stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

namespace ostrakon::runtime {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Waits until every earlier caller has held and released the lock.
  void lock();
  // The same, but gives up when `stop` is requested before this caller's
  // turn: returns false without holding the lock, and those queued behind
  // it move up at once.
  bool lock(std::stop_token stop);
  // Takes the lock only when it is free and nobody is queued.
  bool try_lock();
  void unlock();

  // Callers waiting for their turn (not counting the holder).
  size_t queued() const;

 private:
  bool lock_impl(std::stop_token* stop);

  mutable std::mutex mutex_;
  std::condition_variable_any turn_;
  std::deque<uint64_t> queue_;  // tickets of the waiters, oldest first
  uint64_t next_ticket_ = 0;
  bool held_ = false;
};

}  // namespace ostrakon::runtime
