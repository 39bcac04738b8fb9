#include "runtime/fifo_mutex.h"

#include <algorithm>

namespace ostrakon::runtime {

bool FifoMutex::lock_impl(std::stop_token* stop) {
  std::unique_lock lk(mutex_);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
  bool got = true;
  if (stop) {
    got = turn_.wait(lk, *stop, my_turn);
  } else {
    turn_.wait(lk, my_turn);
  }
  if (!got) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    // This waiter may have been at the front; the next one must not wait
    // for an unlock that will never come.
    lk.unlock();
    turn_.notify_all();
    return false;
  }
  queue_.pop_front();
  held_ = true;
  return true;
}

void FifoMutex::lock() { lock_impl(nullptr); }

bool FifoMutex::lock(std::stop_token stop) { return lock_impl(&stop); }

bool FifoMutex::try_lock() {
  std::lock_guard lk(mutex_);
  if (held_ || !queue_.empty()) return false;
  held_ = true;
  return true;
}

size_t FifoMutex::queued() const {
  std::lock_guard lk(mutex_);
  return queue_.size();
}

void FifoMutex::unlock() {
  {
    std::lock_guard lk(mutex_);
    held_ = false;
  }
  // Every waiter checks whether it is at the front; only that one proceeds.
  turn_.notify_all();
}

}  // namespace ostrakon::runtime
