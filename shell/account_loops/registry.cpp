/*
 * Keeps one loop thread per account id and leaves the joining of replaced or aborted ones to a
 * reaper thread. Such a loop moves from loops_, guarded by mutex_, to retired_, guarded by
 * reap_mutex_, so callers do not wait for it. stop_all joins the registered loops itself and then
 * waits for the reaper's queue to drain. No method holds both mutexes at once.
 */
#include "account_loops/registry.h"

#include <utility>
#include <vector>

namespace ostrakon::account_loops {

// The reaper starts here, so reaper_ must stay the last member declared: its thread uses the
// mutex, queue and flags at once.
SchedulerRegistry::SchedulerRegistry(core::Engine& engine, Sleeper sleep)
    : engine_(engine), sleep_(std::move(sleep)), reaper_([this] { reap(); }) {}

SchedulerRegistry::~SchedulerRegistry() {
  stop_all();
  {
    std::lock_guard lk(reap_mutex_);
    reaper_done_ = true;
  }
  reap_cv_.notify_all();
  reaper_.join();
}

void SchedulerRegistry::spawn_account_loop(const AccountId& account_id) {
  std::jthread previous;
  {
    std::lock_guard lk(mutex_);
    if (closed_) return;
    // Started under the lock so that two spawns for one id register in the
    // order their loops began, and the last one stays.
    std::jthread loop([this, account_id](std::stop_token stop) {
      run_account_loop(engine_, account_id, std::move(stop), sleep_);
    });
    auto [it, added] = loops_.try_emplace(account_id.text());
    // Moved out first, because assigning over a running jthread would join it right here, under
    // mutex_.
    if (!added) previous = std::move(it->second);
    it->second = std::move(loop);
  }
  if (previous.joinable()) retire(std::move(previous));
}

void SchedulerRegistry::abort_account_loop(const AccountId& account_id) {
  std::jthread removed;
  {
    std::lock_guard lk(mutex_);
    auto it = loops_.find(account_id.text());
    if (it == loops_.end()) return;
    removed = std::move(it->second);
    loops_.erase(it);
  }
  if (removed.joinable()) retire(std::move(removed));
}

void SchedulerRegistry::stop_all() {
  std::vector<std::jthread> all;
  {
    std::lock_guard lk(mutex_);
    // Set in the same locked step that empties the map, so a concurrent spawn is either collected
    // here or refused.
    closed_ = true;
    for (auto& [id, loop] : loops_) all.push_back(std::move(loop));
    loops_.clear();
  }
  // All are told to stop before the first join, so they wind down side by side.
  for (auto& loop : all) loop.request_stop();
  for (auto& loop : all)
    if (loop.joinable()) loop.join();
  // The retired ones too: nothing may outlive the engine.
  std::unique_lock lk(reap_mutex_);
  reap_cv_.wait(lk, [&] { return retired_.empty() && !joining_; });
}

bool SchedulerRegistry::registered(const AccountId& account_id) const {
  std::lock_guard lk(mutex_);
  return loops_.count(account_id.text()) > 0;
}

size_t SchedulerRegistry::reaping() const {
  std::lock_guard lk(reap_mutex_);
  return retired_.size() + (joining_ ? 1 : 0);
}

void SchedulerRegistry::retire(std::jthread loop) {
  loop.request_stop();
  {
    std::lock_guard lk(reap_mutex_);
    retired_.push_back(std::move(loop));
  }
  reap_cv_.notify_all();
}

void SchedulerRegistry::reap() {
  std::unique_lock lk(reap_mutex_);
  for (;;) {
    // When reaper_done_ is set with loops still queued, they are joined first; only an empty queue
    // ends the thread.
    reap_cv_.wait(lk, [&] { return reaper_done_ || !retired_.empty(); });
    if (retired_.empty()) return;
    std::jthread loop = std::move(retired_.front());
    retired_.pop_front();
    joining_ = true;
    lk.unlock();
    if (loop.joinable()) loop.join();
    lk.lock();
    joining_ = false;
    reap_cv_.notify_all();
  }
}

}  // namespace ostrakon::account_loops
