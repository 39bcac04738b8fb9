// The running application's engine side: the engine behind its lock, the
// command layer and its worker pool, the emitter, and the background tasks
// that set-up starts. The host owns one App for the life of the window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "account_loops/registry.h"
#include "app/emitter.h"
#include "commands/context.h"
#include "commands/layer.h"
#include "core/engine.h"
#include "event/event.h"
#include "model/types.h"
#include "runtime/worker_pool.h"

namespace ostrakon::app {

// The account server's base address the build carries (empty: none). A
// test-hook build takes OSTRAKON_TEST_ACCOUNT_URL instead when it is set, and
// trusts the CA bundle named by OSTRAKON_TEST_CA_FILE for every HTTPS
// request, so the window's tests can reach a loopback account server.
std::optional<std::string> account_url();

struct StartResult;
class App;

// Starts the notification pump over its own receiver (subscribed at set-up,
// with the engine's first one) and hands back its thread, which the App
// keeps and stops first on teardown. Called once, after the event pump and
// before the start-up task, when the App is complete: its engine, registry
// and emitter may be used at once.
using NotifyPumpStarter = std::function<std::jthread(App&, event::Receiver)>;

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
  account_loops::SchedulerRegistry& registry() { return *registry_; }

  // The account commands' way to the loops.
  void spawn_account_loop(const AccountId& account_id) override;
  void abort_account_loop(const AccountId& account_id) override;

 private:
  friend StartResult start_app(const std::filesystem::path&, std::shared_ptr<SecretStore>, Emitter&,
                               NotifyPumpStarter);
  App(std::filesystem::path data_dir, int lock_fd, core::Core core, Emitter& emitter);
  void start_tasks(event::Receiver events, event::Receiver notify_events,
                   const NotifyPumpStarter& start_notify_pump);

  std::filesystem::path data_dir_;
  int lock_fd_;
  std::unique_ptr<core::Engine> engine_;
  std::unique_ptr<runtime::WorkerPool> pool_;
  std::unique_ptr<commands::CommandLayer> commands_;
  Emitter& emitter_;
  std::unique_ptr<account_loops::SchedulerRegistry> registry_;
  std::jthread event_pump_;
  std::jthread notify_pump_;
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
// `secrets`, subscribes both receivers and makes the App whole (engine,
// registry); only then it starts the event pump, the notification pump
// (when `start_notify_pump` is given) and the start-up task. Nothing emits
// before the receivers exist, so no event is lost. Every failure reads
// "Не удалось открыть базу данных {path}: {error}".
StartResult start_app(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> secrets,
                      Emitter& emitter, NotifyPumpStarter start_notify_pump = {});

// Forwards every engine event as "core://event" until `stop` or the bus
// closes; an emit failure or a lag is logged and the pump goes on.
void event_pump(event::Receiver& events, Emitter& emitter, std::stop_token stop);

// Rebuilds the self set and reads the account ids under the engine lock,
// then, unlocked, starts each account's loop, oldest account first, and
// last recomputes every conversation's aggregates with the new set, still
// unlocked (see core::SelfSetWalk; `before_batch` is handed to it). `stop`
// ends that walk at its next batch. Returns the ids; none (logged, no loop
// started) when the list cannot be read.
std::optional<std::vector<AccountId>> startup_task(
    App& app, std::stop_token stop = {}, const core::SelfSetWalk::BatchHook& before_batch = {});

}  // namespace ostrakon::app
