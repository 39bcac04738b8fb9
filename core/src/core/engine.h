// The engine as application state: the one Core behind the FIFO engine lock.
// Commands hold the lock for their engine work; account loops only to take a
// sync handle.
#pragma once

#include <optional>
#include <stop_token>
#include <utility>

#include "core/core.h"
#include "runtime/fifo_mutex.h"

namespace ostrakon::core {

class Engine {
 public:
  explicit Engine(Core core) : core_(std::move(core)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Holds the lock until destroyed (or released) and gives the Core.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : engine_(std::exchange(other.engine_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    Core& core() const { return engine_->core_; }
    Core* operator->() const { return &engine_->core_; }
    Core& operator*() const { return engine_->core_; }
    // Unlocks early; the guard gives no Core afterwards.
    void release() {
      if (engine_) std::exchange(engine_, nullptr)->mutex_.unlock();
    }

   private:
    friend class Engine;
    explicit Guard(Engine* engine) : engine_(engine) {}
    Engine* engine_;
  };

  // Waits for the lock in arrival order.
  Guard lock() {
    mutex_.lock();
    return Guard(this);
  }
  // The same; none when `stop` is requested first.
  std::optional<Guard> lock(std::stop_token stop) {
    if (!mutex_.lock(std::move(stop))) return std::nullopt;
    return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(this);
  }
  // Callers waiting for the lock, not counting its holder.
  size_t queued() const { return mutex_.queued(); }

 private:
  runtime::FifoMutex mutex_;
  Core core_;
};

}  // namespace ostrakon::core
