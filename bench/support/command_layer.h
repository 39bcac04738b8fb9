// The command layer over an engine for benchmarks: `call` goes through the
// worker pool as the desktop dispatcher's calls do and waits for the reply.
#pragma once

#include <memory>
#include <string>

#include "commands/layer.h"
#include "core/engine.h"
#include "model/types.h"
#include "runtime/worker_pool.h"
#include "store/store.h"

namespace ostrakon::bench {

std::shared_ptr<SecretStore> memory_secrets();

struct BenchLayer {
  explicit BenchLayer(std::shared_ptr<store::Store> store,
                      std::shared_ptr<SecretStore> secrets = memory_secrets());
  explicit BenchLayer(core::Core core);
  ~BenchLayer() = default;

  commands::CommandReply call(const std::string& name, const std::string& args_json = "{}");

  core::Engine engine;
  commands::CommandLayer layer;
  // Destroyed first: its jobs use the layer and the engine.
  runtime::WorkerPool pool;
};

// The name some benchmarks know it by.
using Layer = BenchLayer;

}  // namespace ostrakon::bench
