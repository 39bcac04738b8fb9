#include "sync/strategy.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "actions/process.h"
#include "model/action.h"
#include "model/types.h"
#include "text/ascii.h"

namespace ostrakon::sync {
namespace {

bool has_capability(const std::vector<std::string>& capabilities, std::string_view name) {
  return std::any_of(capabilities.begin(), capabilities.end(),
                     [&](const std::string& c) { return text::ascii_iequals(c, name); });
}

}  // namespace

StrategyDecision decide_strategy(std::optional<uint64_t> highestmodseq,
                                 std::optional<uint32_t> uidvalidity,
                                 const std::vector<std::string>& capabilities) {
  const bool qresync = has_capability(capabilities, "QRESYNC");
  const bool condstore = has_capability(capabilities, "CONDSTORE");
  if (!uidvalidity) {
    return {qresync || condstore ? imap::SelectMode::condstore() : imap::SelectMode::plain(), true,
            SyncStrategy::Full};
  }
  if (qresync && highestmodseq)
    return {imap::SelectMode::qresync(*uidvalidity, *highestmodseq), false, SyncStrategy::Qresync};
  if (condstore && highestmodseq)
    return {imap::SelectMode::condstore(), false, SyncStrategy::Condstore};
  return {imap::SelectMode::plain(), false, SyncStrategy::Full};
}

uint64_t backoff_ms(uint32_t attempt) {
  const uint32_t shift = std::min<uint32_t>(attempt, 6);
  return std::min<uint64_t>(uint64_t{1000} << shift, 60000);
}

uint64_t interval_secs(int64_t sync_interval_min) {
  // 29 minutes already reach the cap, so clamping first keeps × 60 small.
  const int64_t minutes = std::clamp<int64_t>(sync_interval_min, 1, 29);
  return std::min<uint64_t>(static_cast<uint64_t>(minutes) * 60, kMaxIdleSecs);
}

uint64_t idle_timeout_secs(store::Store& store, const AccountId& account_id, int64_t now_ms) {
  uint64_t base = kMaxIdleSecs;
  try {
    base = interval_secs(store.get_settings().sync_interval_min);
  } catch (const CoreError&) {
  }
  std::vector<Action> pending;
  try {
    pending = store.pending_actions();
  } catch (const CoreError&) {
    return base;
  }
  std::optional<int64_t> earliest;
  // A move held for its undo: the wait ends when the replay may take it,
  // rounded up so the pass finds it free.
  std::optional<int64_t> held_until;
  for (const auto& action : pending) {
    if (action.account_id != account_id) continue;
    if (actions::held_for_undo(action, now_ms)) {
      const int64_t ends = actions::undo_hold_ends(action.created_at);
      if (!held_until || ends < *held_until) held_until = ends;
      continue;
    }
    // A move whose hold ended while the pass ran (or that came in after its
    // replay) is due now, and the flag changes waiting for it go with it.
    // One the replay already tried waits for the regular pass, as every
    // retry does.
    const bool move =
        action.action_type == ActionType::Move || action.action_type == ActionType::Delete;
    if (move && action.attempts == 0) return 0;
    if (action.action_type != ActionType::Send) continue;
    int64_t send_after = 0;
    try {
      send_after = SendPayload::from_json(action.payload_json).send_after;
    } catch (const CoreError&) {
      continue;
    }
    if (send_after > now_ms && (!earliest || send_after < *earliest)) earliest = send_after;
  }
  uint64_t secs = base;
  if (earliest) secs = static_cast<uint64_t>(saturating_sub(*earliest, now_ms) / 1000);
  if (held_until) {
    const auto until_free =
        static_cast<uint64_t>((saturating_sub(*held_until, now_ms) + 999) / 1000);
    secs = std::min(secs, until_free);
  }
  if (!earliest && !held_until) return base;
  return std::clamp<uint64_t>(secs, 1, base);
}

bool is_auth_error(const CoreError& error) {
  switch (error.origin()) {
    case Origin::auth_refused:
    case Origin::no_secret:
      return true;
    case Origin::none:
      break;
    default:
      return false;
  }
  if (error.kind() != CoreError::Kind::InvalidArgument) return false;
  const std::string text = text::ascii_lower(error.detail());
  return text.find("auth") != std::string::npos || text.find("login") != std::string::npos;
}

bool is_transient_network_error(const CoreError& error) {
  if (error.kind() != CoreError::Kind::InvalidArgument) return false;
  const std::string text = text::ascii_lower(error.detail());
  // "connection lost" is the IMAP layer's text for a stream the server
  // ended: the plainest break of all, and without it a server that closes
  // an idle connection would be reported to the user as a failure.
  static constexpr std::string_view kWords[] = {
      "socket is not connected", "broken pipe",       "connection reset", "connection aborted",
      "unexpected end of file",  "connection closed", "connection lost"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace ostrakon::sync
