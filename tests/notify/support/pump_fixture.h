// A real engine on a store file for the pump's tests: account "A"
// (a@example.org) with its inbox and one conversation for unread mail.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/engine.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::notify::test {

struct EngineOnStore {
  EngineOnStore() {
    store =
        ostrakon::testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "a@example.org");
    auto core = core::Core::create(store, std::make_shared<ostrakon::testing::MemorySecretStore>());
    // After the engine's start-up, which drops conversations without mail.
    ostrakon::testing::add_conversation(*store, "C1");
    bus = core.events();
    engine = std::make_unique<core::Engine>(std::move(core));
  }

  // Unread inbox messages "<prefix>0", "<prefix>1", …
  void add_unread(int n, const std::string& prefix = "m") {
    for (int i = 0; i < n; ++i) {
      ostrakon::testing::add_message(*store, prefix + std::to_string(i), "inbox", std::nullopt,
                                     "C1");
    }
  }

  ostrakon::testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  event::EventBus bus;  // shares the engine's channel
  std::unique_ptr<core::Engine> engine;
};

// The launcher signal's parameters for a badge of `count`.
inline std::string badge_signal(int64_t count) {
  const bool shown = count > 0;
  return "('application://app.ostrakon.Ostrakon.desktop', {'count': <int64 " +
         std::to_string(shown ? count : 0) + ">, 'count-visible': <" + (shown ? "true" : "false") +
         ">})";
}

// Waits (bounded) until `text` was logged `times` times.
inline bool wait_for_log(const ostrakon::testing::LogCapture& log, std::string_view text,
                         size_t times = 1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log.count(text) < times) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostrakon::notify::test
