/*
 * Runs jobs on threads added as demand grows: submit queues a job for a waiting worker or starts a
 * thread with it, and that thread then serves the queue until the pool stops. The mutex guards the
 * queue and counters, while jobs run outside it.
 */
#include "runtime/worker_pool.h"

#include <exception>

#include "log/log.h"

namespace ostrakon::runtime {

namespace {

void run_guarded(std::function<void()>& job) noexcept {
  try {
    job();
  } catch (const std::exception& e) {
    log::target("ostrakon_core::runtime")->error("worker: job failed: {}", e.what());
  } catch (...) {
    log::target("ostrakon_core::runtime")->error("worker: job failed");
  }
}

}  // namespace

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lk(mutex_);
  if (idle_ > 0) {
    // Claimed under the lock, before the worker wakes: with one idle worker, a second quick submit
    // sees 0 and starts a thread instead of queueing behind the first.
    --idle_;
    jobs_.push_back(std::move(job));
    lk.unlock();
    jobs_ready_.notify_one();
    return;
  }
  workers_.emplace_back([this, first = std::move(job)]() mutable { work(std::move(first)); });
}

size_t WorkerPool::worker_count() const {
  std::lock_guard lk(mutex_);
  return workers_.size();
}

size_t WorkerPool::idle_count() const {
  std::lock_guard lk(mutex_);
  return idle_;
}

void WorkerPool::work(std::function<void()> first) {
  run_guarded(first);
  // Frees what the job captured before the worker waits.
  first = nullptr;
  std::unique_lock lk(mutex_);
  for (;;) {
    // idle_ counts the waiting workers minus the jobs queued for them, so
    // whichever waiter takes a job, the count stays right.
    ++idle_;
    jobs_ready_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping and nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    run_guarded(job);
    job = nullptr;
    lk.lock();
  }
}

}  // namespace ostrakon::runtime
