// The running account loops, one per account: started, replaced and
// stopped by the start-up task and the account commands, none of which
// ever waits for a loop to end.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "account_loops/loop.h"
#include "core/engine.h"
#include "model/ids.h"

namespace ostrakon::account_loops {

class SchedulerRegistry {
 public:
  // `sleep` is handed to every loop (empty: the real sleep).
  explicit SchedulerRegistry(core::Engine& engine, Sleeper sleep = {});
  // Stops and joins every loop.
  ~SchedulerRegistry();
  SchedulerRegistry(const SchedulerRegistry&) = delete;
  SchedulerRegistry& operator=(const SchedulerRegistry&) = delete;

  // Starts a loop for the account and registers it; the loop registered
  // before for the id is stopped and joined elsewhere. Returns at once.
  void spawn_account_loop(const AccountId& account_id);
  // Unregisters and stops the account's loop; nothing when none is
  // registered. Returns at once.
  void abort_account_loop(const AccountId& account_id);
  // Stops every loop and waits until each has ended. Later spawns are
  // refused.
  void stop_all();

  // Whether a loop is registered for the id (it may have ended by itself).
  bool registered(const AccountId& account_id) const;
  // Loops stopped and not yet joined.
  size_t reaping() const;

 private:
  void retire(std::jthread loop);
  void reap();

  core::Engine& engine_;
  const Sleeper sleep_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::jthread> loops_;
  bool closed_ = false;

  // Stopped loops wait here for the reaper to join them.
  mutable std::mutex reap_mutex_;
  std::condition_variable reap_cv_;
  std::deque<std::jthread> retired_;
  bool joining_ = false;  // the reaper holds one loop out of the queue
  bool reaper_done_ = false;
  std::thread reaper_;
};

}  // namespace ostrakon::account_loops
