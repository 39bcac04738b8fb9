// How a folder is synced, how long the account loop waits, and how it reads
// a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "imap/transport.h"
#include "model/enums.h"
#include "model/ids.h"
#include "store/store.h"

namespace ostrakon::sync {

struct StrategyDecision {
  imap::SelectMode mode;
  bool initial = false;  // the folder needs its first backfill
  SyncStrategy strategy = SyncStrategy::Full;
};

// A capability counts only when its whole name is QRESYNC or CONDSTORE, in
// any letter case. QRESYNC and CONDSTORE select modes both need a stored
// HIGHESTMODSEQ; a folder never synced starts with a CONDSTORE select when
// either is offered.
StrategyDecision decide_strategy(std::optional<uint64_t> highestmodseq,
                                 std::optional<uint32_t> uidvalidity,
                                 const std::vector<std::string>& capabilities);

// min(1000 × 2^min(attempt, 6), 60000).
uint64_t backoff_ms(uint32_t attempt);

// Longest idle wait in seconds.
inline constexpr uint64_t kMaxIdleSecs = 1740;

// The sync interval in seconds: max(minutes, 1) × 60, at most kMaxIdleSecs,
// computed without overflow for any minutes value.
uint64_t interval_secs(int64_t sync_interval_min);

// Seconds to wait in IDLE: the sync interval, shortened to the earliest
// pending send of the account that is due after now_ms, and to the end of
// the undo hold of its earliest held move (at least 1 s). 0 when a move of
// the account not yet tried is past its hold: the next pass is due now.
// Unreadable settings wait the longest; an unreadable queue or payload is
// passed over.
uint64_t idle_timeout_secs(store::Store& store, const AccountId& account_id, int64_t now_ms);

// The password was refused (not a refusal because the server's own
// authentication backend is down) or is not in the secret store. Read from
// the error's origin; only an error raised without one falls back to the
// words "auth" or "login" in its invalid-argument detail.
bool is_auth_error(const CoreError& error);

// A connection that broke underway (reset, broken pipe, closed…): the loop
// reconnects without telling the user. Ask is_auth_error first.
bool is_transient_network_error(const CoreError& error);

// a − b, clamped to the int64_t range.
int64_t saturating_sub(int64_t a, int64_t b);

}  // namespace ostrakon::sync
