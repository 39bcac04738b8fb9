// An engine on a real store file in a temporary folder, with the command
// layer and its worker pool, for calling commands as the application does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "commands/layer.h"
#include "core/engine.h"
#include "runtime/worker_pool.h"
#include "store/store.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

namespace ostrakon::commands::test {

class LayerFixture {
 public:
  // `secrets` defaults to a MemorySecretStore.
  explicit LayerFixture(CommandTable table = standard_table(),
                        std::shared_ptr<SecretStore> secrets = nullptr);
  ~LayerFixture();

  // Calls through CommandLayer::call and waits for the answer.
  CommandReply call(const std::string& name, const std::string& args_json = "{}");

  // Ends the engine and closes the store, then opens the same file again
  // with a new engine and layer, as the application starts again; the
  // secrets are kept.
  void reopen();

  ostrakon::testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  std::unique_ptr<core::Engine> engine;
  std::unique_ptr<CommandLayer> layer;
  std::shared_ptr<SecretStore> secrets;
  // Declared last, destroyed first: its jobs use the layer and the engine.
  std::unique_ptr<runtime::WorkerPool> pool;

 private:
  void start();
  CommandTable table_;
};

}  // namespace ostrakon::commands::test
