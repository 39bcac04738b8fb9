// The running application's engine side: the engine behind its lock, the
// command layer and its worker pool, the emitter, and the background tasks
// that set-up starts. The host owns one App for the life of the window.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/emitter.h"
#include "commands/context.h"
#include "commands/layer.h"
#include "core/engine.h"
#include "event/event.h"
#include "model/types.h"
#include "runtime/worker_pool.h"

namespace ostrakon::app {

// The account server's base address the build carries (empty: none). A
// test build takes OSTRAKON_TEST_ACCOUNT_URL instead when it is set, and
// trusts the CA bundle named by OSTRAKON_TEST_CA_FILE for every HTTPS
// request, so the window's tests can reach a loopback account server.
std::optional<std::string> account_url();

struct StartResult;

class App final : public commands::AppHook {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops the tasks, drains the pool, then closes the engine and the lock.
  ~App() override;

  core::Engine& engine() { return *engine_; }
  runtime::WorkerPool& pool() { return *pool_; }
  commands::CommandLayer& commands() { return *commands_; }
  Emitter& emitter() { return emitter_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The account loop registry and the notification pump are added here,
  // beside the event pump: they are state of the App, created before any
  // task starts and stopped first on teardown.

 private:
  friend StartResult start_app(const std::filesystem::path&, std::shared_ptr<SecretStore>,
                               Emitter&);
  App(std::filesystem::path data_dir, int lock_fd, core::Core core, Emitter& emitter);
  void start_tasks(event::Receiver events);

  std::filesystem::path data_dir_;
  int lock_fd_;
  std::unique_ptr<core::Engine> engine_;
  std::unique_ptr<runtime::WorkerPool> pool_;
  std::unique_ptr<commands::CommandLayer> commands_;
  Emitter& emitter_;
  std::jthread event_pump_;
  std::jthread startup_;
};

// The App, or the text for the start-up dialog.
struct StartResult {
  std::unique_ptr<App> app;
  std::string error;
};

inline constexpr const char* kDatabaseFile = "ostrakon.sqlite3";
inline constexpr const char* kAttachmentsDir = "attachments";
inline constexpr const char* kLockFile = "ostrakon.lock";

// Creates the data folder (a failure shows up at the open), takes the
// folder's instance lock, opens the store, builds the engine with
// `secrets`, and only then starts the event pump and the start-up task.
// Every failure reads "Не удалось открыть базу данных {path}: {error}".
StartResult start_app(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> secrets,
                      Emitter& emitter);

// Forwards every engine event as "core://event" until `stop` or the bus
// closes; an emit failure or a lag is logged and the pump goes on.
void event_pump(event::Receiver& events, Emitter& emitter, std::stop_token stop);

// Rebuilds the self set and reads the account ids under the engine lock.
// None (logged) when the list cannot be read.
std::optional<std::vector<AccountId>> startup_task(App& app);

}  // namespace ostrakon::app
