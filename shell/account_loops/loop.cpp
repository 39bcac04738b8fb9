/*
 * Runs one account's sync passes back to back on the calling thread. loop_body fetches the sync
 * handle under the engine lock, lets the lock go, then repeats run_sync_cycle with the same waker
 * and stop descriptor. The attempt counter links the passes: it sets the back-off delay and tells
 * the next pass whether it follows a failure. run_account_loop wraps all this and logs whatever
 * escapes.
 */
#include "account_loops/loop.h"

#include <chrono>
#include <exception>
#include <optional>

#include "core/wakers.h"
#include "error/core_error.h"
#include "log/log.h"
#include "runtime/wake.h"
#include "sync/strategy.h"

namespace ostrakon::account_loops {
namespace {

// A system clock set before 1970 would give a negative count, which is returned as 0.
int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

void loop_body(core::Engine& engine, const AccountId& account_id, std::stop_token stop,
               const Sleeper& sleep) {
  auto log = log::target("ostrakon_shell");
  const std::string& id = account_id.text();
  log->info("sync: цикл аккаунта {} запущен, беру sync_handle", id);
  // Declared outside the block so the handle outlives the guard; the passes then run without
  // holding the engine lock.
  std::optional<core::SyncHandle> taken;
  {
    auto guard = engine.lock(stop);
    if (!guard) return;
    taken = (*guard)->sync_handle();
  }
  const core::SyncHandle& handle = *taken;
  log->info("sync: цикл аккаунта {} получил sync_handle, начинаю проходы", id);

  const runtime::StopFd stop_fd(stop);
  const auto wake = core::waker_for(*handle.wakers, account_id);
  uint32_t attempt = 0;
  while (!stop.stop_requested()) {
    const int64_t started = now_ms();
    log->info("sync: начинаю проход по аккаунту {}", id);
    try {
      // A good pass ends the run of failures even when the wait after it
      // fails: the next failure backs off from the first step again.
      const auto end = handle.run_sync_cycle(account_id, started, attempt > 0, *wake, stop_fd,
                                             [&] { attempt = 0; });
      if (end == core::CycleEnd::stopped || stop.stop_requested()) return;
      log->info("sync: проход по аккаунту {} завершён, ухожу в ожидание", id);
      attempt = 0;
      continue;
    } catch (const CoreError& e) {
      // Tested before the error is looked at: after a stop, the loop must neither log a failure
      // nor mark the account.
      if (stop.stop_requested()) return;
      if (e.kind() == CoreError::Kind::NotFound) {
        log->info("account {}: not found (removed), stopping push loop", id);
        return;
      }
      if (sync::is_auth_error(e)) {
        handle.mark_account_attention(account_id, e);
        return;
      }
      // Raised before the delay is worked out, so the first failure waits backoff_ms(1) and the
      // next pass gets attempt > 0 as true.
      ++attempt;
      log->warn("account {}: sync cycle failed (attempt {}), retry in {}ms: {}", id, attempt,
                sync::backoff_ms(attempt), e.what());
    } catch (const std::exception& e) {
      // Not an engine error (a fault of ours): retried like any other.
      if (stop.stop_requested()) return;
      ++attempt;
      log->warn("account {}: sync cycle failed (attempt {}), retry in {}ms: {}", id, attempt,
                sync::backoff_ms(attempt), e.what());
    }
    const auto delay = std::chrono::milliseconds(sync::backoff_ms(attempt));
    const bool slept = sleep ? sleep(delay, stop) : runtime::sleep_for(delay, stop);
    if (!slept) return;
  }
}

}  // namespace

void run_account_loop(core::Engine& engine, const AccountId& account_id, std::stop_token stop,
                      const Sleeper& sleep) {
  // This runs as a thread's body, where an escaping exception would end the whole process through
  // std::terminate.
  try {
    loop_body(engine, account_id, std::move(stop), sleep);
  } catch (const std::exception& e) {
    // Only a fault outside every cycle (no descriptor left for the stop)
    // gets here; the loop is over either way.
    log::target("ostrakon_shell")
        ->error("account {}: sync loop ended: {}", account_id.text(), e.what());
  } catch (...) {
    log::target("ostrakon_shell")->error("account {}: sync loop ended", account_id.text());
  }
}

}  // namespace ostrakon::account_loops
