#include "app/app.h"

#include <cstdlib>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/account_url.h"
#include "error/core_error.h"
#include "json/strict.h"
#include "log/log.h"
#include "net/https.h"
#include "runtime/blocking.h"
#include "store/store.h"

namespace ostrakon::app {

namespace {

constexpr const char* kEventName = "core://event";

std::shared_ptr<spdlog::logger> shell_log() { return log::target("ostrakon_shell"); }

std::string open_failure(const std::filesystem::path& db, std::string_view why) {
  return fmt::format("Не удалось открыть базу данных {}: {}", db.string(), why);
}

// An exclusive advisory lock on a file in the data folder, held by the open
// descriptor for the life of the App: a second process on the same store
// would reset this one's in-flight actions and send its mail twice.
int take_instance_lock(const std::filesystem::path& data_dir, std::string& error) {
  const auto path = data_dir / kLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = CoreError::database(std::strerror(errno)).display();
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    error = err == EWOULDBLOCK ? CoreError::database("in use by another running instance").display()
                               : CoreError::database(std::strerror(err)).display();
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::string> account_url() {
  std::string url = kAccountUrl;
#ifdef OSTRAKON_TEST_HOOKS
  if (const char* test_url = std::getenv("OSTRAKON_TEST_ACCOUNT_URL")) url = test_url;
  if (const char* ca = std::getenv("OSTRAKON_TEST_CA_FILE"); ca && *ca) {
    net::set_test_ca_file(std::filesystem::path(ca));
  }
#endif
  if (url.empty()) return std::nullopt;
  return url;
}

App::App(std::filesystem::path data_dir, int lock_fd, core::Core core, Emitter& emitter)
    : data_dir_(std::move(data_dir)),
      lock_fd_(lock_fd),
      engine_(std::make_unique<core::Engine>(std::move(core))),
      pool_(std::make_unique<runtime::WorkerPool>()),
      // The account's own clients, so that a send's drain runs once its
      // delay has passed, whatever the account loop is doing meanwhile.
      commands_(std::make_unique<commands::CommandLayer>(
          commands::CommandContext{*engine_, *pool_, this, core::account_outbox_clients})),
      emitter_(emitter),
      registry_(std::make_unique<account_loops::SchedulerRegistry>(*engine_)) {}

App::~App() {
  notify_pump_.request_stop();
  if (notify_pump_.joinable()) notify_pump_.join();
  startup_.request_stop();
  if (startup_.joinable()) startup_.join();
  // The loops emit and use the engine; the commands may still spawn one
  // until the pool is drained, which the closed registry refuses.
  registry_->stop_all();
  event_pump_.request_stop();
  if (event_pump_.joinable()) event_pump_.join();
  // The pool's jobs use the layer and the engine: drain it first.
  pool_.reset();
  registry_.reset();
  commands_.reset();
  engine_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void App::spawn_account_loop(const AccountId& account_id) {
  registry_->spawn_account_loop(account_id);
}

void App::abort_account_loop(const AccountId& account_id) {
  registry_->abort_account_loop(account_id);
}

void App::start_tasks(event::Receiver events, event::Receiver notify_events,
                      const NotifyPumpStarter& start_notify_pump) {
  event_pump_ = std::jthread([this, events = std::move(events)](std::stop_token stop) mutable {
    event_pump(events, emitter_, std::move(stop));
  });
  if (start_notify_pump) {
    try {
      notify_pump_ = start_notify_pump(*this, std::move(notify_events));
    } catch (const std::exception& e) {
      shell_log()->error("startup: notification pump not started: {}", e.what());
    }
  }
  startup_ = std::jthread([this](std::stop_token stop) {
    try {
      startup_task(*this, std::move(stop));
    } catch (const std::exception& e) {
      shell_log()->error("startup: {}", e.what());
    }
  });
}

void event_pump(event::Receiver& events, Emitter& emitter, std::stop_token stop) {
  auto logger = shell_log();
  while (!stop.stop_requested()) {
    auto got = events.recv_for(std::chrono::milliseconds(200));
    if (!got) continue;
    if (std::holds_alternative<event::Closed>(*got)) return;
    if (auto* lag = std::get_if<event::Lagged>(&*got)) {
      logger->warn("event-pump: пропущено {} событий ядра (отставание)", lag->skipped);
      continue;
    }
    try {
      auto failed =
          emitter.emit(kEventName, json::dump(event::to_json(std::get<event::CoreEvent>(*got))));
      if (failed) logger->warn("event-pump: emit core://event не удался: {}", *failed);
    } catch (const std::exception& e) {
      logger->warn("event-pump: emit core://event не удался: {}", e.what());
    }
  }
}

std::optional<std::vector<AccountId>> startup_task(
    App& app, std::stop_token stop, const core::SelfSetWalk::BatchHook& before_batch) {
  std::optional<std::vector<AccountId>> ids;
  std::optional<core::SelfSetWalk> walk;
  {
    auto engine = app.engine().lock();
    try {
      walk.emplace(engine->rebuild_self_set());
    } catch (...) {
      // The set is rebuilt again after every account change.
    }
    try {
      ids = runtime::blocking([&] { return engine->account_ids(); });
    } catch (const CoreError& e) {
      shell_log()->error("startup: не прочитать список аккаунтов ({}) — синк не стартует",
                         e.display());
    }
  }
  if (ids) {
    for (const auto& id : *ids) app.registry().spawn_account_loop(id);
  }
  // On a large store the recompute takes seconds; under the engine lock the
  // window would show no list for all that time at every start. Its batches
  // take turns with the commands on the store lock instead.
  if (walk) walk->run_and_announce(stop, before_batch);
  return ids;
}

StartResult start_app(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> secrets,
                      Emitter& emitter, NotifyPumpStarter start_notify_pump) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  const auto db_path = data_dir / kDatabaseFile;

  std::string lock_error;
  int lock_fd = take_instance_lock(data_dir, lock_error);
  if (lock_fd < 0) return {nullptr, open_failure(db_path, lock_error)};

  std::shared_ptr<store::Store> store;
  try {
    store = store::Store::open(db_path.string());
  } catch (const CoreError& e) {
    ::close(lock_fd);
    return {nullptr, open_failure(db_path, e.display())};
  } catch (const std::exception& e) {
    ::close(lock_fd);
    return {nullptr, open_failure(db_path, CoreError::database(e.what()).display())};
  }

  auto core = core::Core::create(std::move(store), std::move(secrets));
  core.set_attachments_dir(data_dir / kAttachmentsDir);
  core.set_sync_url(account_url());
  // Subscribed before anything can emit, so no event of the start is lost.
  auto events = core.events().subscribe();
  auto notify_events = core.events().subscribe();
  // Whole before any task starts: the tasks find the engine and registry.
  std::unique_ptr<App> app(new App(data_dir, lock_fd, std::move(core), emitter));
  app->start_tasks(std::move(events), std::move(notify_events), start_notify_pump);
  return {std::move(app), {}};
}

}  // namespace ostrakon::app
