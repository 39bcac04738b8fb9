// The elastic pool that runs commands and other engine jobs: a job starts
// at once on an idle worker or, when every worker is busy, on a new one, so a
// command that holds the engine lock across network work never keeps a
// lock-free command waiting for a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrakon::runtime {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Waits for the running and queued jobs to finish, then joins every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker. Nothing a job throws leaves its thread: an
  // escaped exception is logged and the worker goes on.
  void submit(std::function<void()> job);

  // Workers started so far (idle ones stay for the next job).
  size_t worker_count() const;
  // Workers waiting for a job that no submitted job has been promised to.
  size_t idle_count() const;

 private:
  void work(std::function<void()> first);

  mutable std::mutex mutex_;
  std::condition_variable jobs_ready_;
  std::deque<std::function<void()>> jobs_;
  // Workers waiting for a job and not yet promised one by submit().
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ostrakon::runtime
