// The engine behind the command layer and its worker pool, for benchmarks
// that time a command as the application calls it.
#pragma once

#include <memory>
#include <string>

#include "commands/layer.h"
#include "core/engine.h"
#include "runtime/worker_pool.h"
#include "store/store.h"

namespace ostrakon::bench {

struct Layer {
  // An engine on `store` with an in-memory keychain.
  explicit Layer(std::shared_ptr<store::Store> store);
  ~Layer();

  // Calls through CommandLayer::call and waits for the answer.
  commands::CommandReply call(const std::string& name, const std::string& args_json = "{}");

  core::Engine engine;
  commands::CommandLayer layer;
  // Destroyed first: its jobs use the layer and the engine.
  runtime::WorkerPool pool;
};

}  // namespace ostrakon::bench
