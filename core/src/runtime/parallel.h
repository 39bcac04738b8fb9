// Work on the items of a list spread over a few threads, the caller's among
// them: parsing a batch of messages while one writer files the last one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrakon::runtime {

// Threads worth starting beside a writer: the others the machine has, at
// most four (parsing keeps a writer busy long before that).
inline size_t parallel_helpers() {
  const size_t cores = std::max<unsigned>(1, std::thread::hardware_concurrency());
  return std::min<size_t>(4, cores > 1 ? cores - 1 : 1);
}

// Calls fn(i) once for every i in [0, count) on up to `threads` threads
// (the caller's included) and returns when all are done. Items are taken
// one at a time, so uneven items still share out. When calls throw, the
// remaining items are skipped and the first exception is rethrown here.
template <typename F>
void parallel_for(size_t count, size_t threads, F&& fn) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex first_mutex;
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count || failed.load()) return;
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(first_mutex);
        if (!first) first = std::current_exception();
        failed.store(true);
      }
    }
  };
  const size_t extra = std::min(count, std::max<size_t>(threads, 1)) - (count ? 1 : 0);
  std::vector<std::thread> helpers;
  helpers.reserve(extra);
  for (size_t t = 0; t < extra; ++t) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace ostrakon::runtime
