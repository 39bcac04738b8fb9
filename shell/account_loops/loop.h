// One account's sync loop: a pass, then IDLE on the inbox raced against the
// account's wake handle and the loop's stop; back-off after a failure; the
// end when the account is gone or its credentials are refused.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "core/engine.h"
#include "model/ids.h"

namespace ostrakon::account_loops {

// Sleeps the back-off; false when `stop` cut it short. Tests inject one
// that records the delays instead of waiting them.
using Sleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// Runs until the account no longer exists, its login is refused (after the
// attention step), or `stop` is requested; once stopped it emits nothing
// more. Takes the engine lock only to obtain its sync handle. Never throws.
// An empty `sleep` is runtime::sleep_for.
void run_account_loop(core::Engine& engine, const AccountId& account_id, std::stop_token stop,
                      const Sleeper& sleep = {});

}  // namespace ostrakon::account_loops
