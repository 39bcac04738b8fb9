#include "notify/pump.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "error/core_error.h"
#include "log/log.h"
#include "notify/badge.h"
#include "notify/new_mail.h"

namespace ostrakon::notify {

namespace {

// How often a pump waiting for events looks at its stop request.
constexpr auto kStopPoll = std::chrono::milliseconds(200);
// A bus that never runs dry still gets a badge refresh this often: a few
// channels' worth of events, far more than one sync pass emits at once.
constexpr size_t kMaxBatch = 4 * event::EventBus::kCapacity;

std::shared_ptr<spdlog::logger> notify_log() { return log::target("ostrakon_shell::notify"); }

struct Shown {
  std::string title;
  std::string body;
  bool silent = false;
};

std::optional<Shown> decide(core::Engine& engine, const AccountId& account_id, uint32_t count,
                            std::stop_token stop) {
  auto engine_guard = engine.lock(std::move(stop));
  if (!engine_guard) return std::nullopt;
  settings::Settings settings;
  try {
    settings = (*engine_guard)->get_settings();
  } catch (const std::exception& e) {
    notify_log()->warn("notify: get_settings failed, skipping notification: {}", e.what());
    return std::nullopt;
  }
  if (!should_notify(settings, account_id.text())) return std::nullopt;
  Shown shown{account_id.text(), new_mail_body(count), notification_silent(settings)};
  try {
    shown.title = (*engine_guard)->account_label(account_id);
  } catch (const std::exception&) {
    // A removed account, a store failure or a job that did not finish: the
    // id still tells the user which mailbox it is.
  }
  return shown;
}

}  // namespace

void notify_new_messages(core::Engine& engine, const NotifyDeps& deps, const AccountId& account_id,
                         uint32_t count, std::stop_token stop) {
  auto shown = decide(engine, account_id, count, std::move(stop));
  if (!shown) return;
  if (auto failed = deps.notifier.show(shown->title, shown->body, shown->silent)) {
    notify_log()->warn("notify: failed to show native notification: {}", *failed);
  }
}

void update_badge(core::Engine& engine, const NotifyDeps& deps, std::stop_token stop) {
  int64_t unread = 0;
  {
    auto engine_guard = engine.lock(std::move(stop));
    if (!engine_guard) return;
    try {
      unread = (*engine_guard)->sidebar_counts().unread;
    } catch (const std::exception&) {
      // An unknown count clears the badge rather than showing a stale one.
    }
  }
  if (deps.badge_window && !deps.badge_window()) return;
  if (auto failed = set_app_badge(unread)) {
    notify_log()->warn("badge: set_badge_count failed: {}", *failed);
  }
}

void run_notify_pump(core::Engine& engine, event::Receiver& events, const NotifyDeps& deps,
                     std::stop_token stop) {
  bool refresh = false;
  size_t batched = 0;
  while (!stop.stop_requested()) {
    // While a batch is open only what is already queued is taken; once it
    // is empty the batch's one refresh runs before the next wait.
    const bool batch_full = ++batched > kMaxBatch;
    auto got = !refresh     ? events.recv_for(kStopPoll)
               : batch_full ? std::nullopt
                            : events.try_recv();
    if (!got) {
      batched = 0;
      if (refresh) {
        refresh = false;
        try {
          update_badge(engine, deps, stop);
        } catch (const std::exception& e) {
          notify_log()->warn("badge: {}", e.what());
        }
      }
      continue;
    }
    // Closed means the engine that owned the bus is gone: touch nothing.
    if (std::holds_alternative<event::Closed>(*got)) return;
    if (const auto* lag = std::get_if<event::Lagged>(&*got)) {
      notify_log()->warn("notify: пропущено {} событий ядра (отставание)", lag->skipped);
      refresh = true;
      continue;
    }
    const auto& event = std::get<event::CoreEvent>(*got);
    if (const auto* news = std::get_if<event::NewMessages>(&event)) {
      try {
        notify_new_messages(engine, deps, news->account_id, news->count, stop);
      } catch (const std::exception& e) {
        notify_log()->warn("notify: {}", e.what());
      }
      refresh = true;
    } else if (std::holds_alternative<event::FolderUpdated>(event) ||
               std::holds_alternative<event::ActionApplied>(event)) {
      refresh = true;
    }
  }
}

std::jthread spawn_notify_pump(core::Engine& engine, event::Receiver events, NotifyDeps deps) {
  return std::jthread(
      [&engine, events = std::move(events), deps = std::move(deps)](std::stop_token stop) mutable {
        try {
          update_badge(engine, deps, stop);
        } catch (const std::exception& e) {
          notify_log()->warn("badge: {}", e.what());
        }
        run_notify_pump(engine, events, deps, std::move(stop));
      });
}

}  // namespace ostrakon::notify
