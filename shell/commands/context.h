// What a command handler works with: the engine behind its lock, the worker
// pool the commands run on, and the application around them.
#pragma once

#include "core/drain.h"
#include "core/engine.h"
#include "runtime/worker_pool.h"

namespace ostrakon::commands {

// The application's side for the handlers that start or stop account loops
// or reach the window (the loop registry, the event emitter). The desktop
// host derives from it; handlers that need none of it never look at it.
class AppHook {
 public:
  virtual ~AppHook() = default;
};

struct CommandContext {
  core::Engine& engine;
  runtime::WorkerPool& pool;
  // None where no application runs (tests, benchmarks).
  AppHook* app = nullptr;
  // Builds an account's SMTP and IMAP clients for the drain a send starts;
  // empty where none is wired, and the account loop then sends.
  core::OutboxClientFactory outbox_clients = {};
};

}  // namespace ostrakon::commands
