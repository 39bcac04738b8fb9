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
  // Starts the account's sync loop, replacing one that runs; returns at once.
  virtual void spawn_account_loop(const AccountId&) {}
  // Stops the account's loop, if any; returns at once (the loop's exchanges
  // end on the stop, and a late store write fails for the missing account).
  virtual void abort_account_loop(const AccountId&) {}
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
