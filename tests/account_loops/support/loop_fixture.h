// What the loop tests share: a store of accounts pointed at a server, the
// engine over it, the events it emits, and a back-off sleeper that records
// instead of waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account_loops/loop.h"
#include "core/engine.h"
#include "event/event.h"
#include "model/types.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

namespace ostrakon::account_loops::testing_support {

// Polls `done` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A port on 127.0.0.1 that nothing listens on.
uint16_t closed_port();

// An account row for `id` on 127.0.0.1:`port` with implicit TLS, the pin
// given, login `login`, its password under secret_ref_for(id).
Account account_on(const std::string& id, const std::string& email, uint16_t port,
                   const std::string& login, const std::optional<std::string>& pin,
                   int64_t created_at = 1);

// Collects every event of the bus from construction on.
class EventLog {
 public:
  explicit EventLog(const event::EventBus& bus);
  // Everything received so far, in order.
  std::vector<event::CoreEvent> all();
  std::vector<std::string> errors();
  template <typename T>
  size_t count() {
    size_t n = 0;
    for (const auto& e : all()) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  event::Receiver receiver_;
  std::vector<event::CoreEvent> seen_;
};

// Records each back-off delay; `on_sleep` (given the count so far) may
// change the world and says whether the loop goes on.
class RecordingSleeper {
 public:
  std::function<bool(size_t)> on_sleep = [](size_t) { return true; };
  Sleeper sleeper();
  std::vector<int64_t> delays();

 private:
  std::mutex mutex_;
  std::vector<int64_t> delays_;
};

}  // namespace ostrakon::account_loops::testing_support
