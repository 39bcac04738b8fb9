/*
 * Waits out a send's delay and then makes one attempt at the account's outbox over fresh
 * connections. Settings, password and pending rows are read after the wait, so changes made
 * meanwhile count. Errors end in the log, and a refused login also marks the due sends as failed.
 */
#include "core/drain.h"

#include <spdlog/spdlog.h>

#include "error/core_error.h"
#include "identity/self_set.h"
#include "outbox/process.h"
#include "runtime/wake.h"
#include "sync/strategy.h"
#include "text/unicode.h"

namespace ostrakon::core {
namespace {

// Looks at the type and the account only, not at whether a row is due yet.
bool has_outbox_work(store::Store& store, const AccountId& account_id) {
  for (const auto& a : store.pending_actions()) {
    if (a.account_id == account_id &&
        (a.action_type == ActionType::Send || a.action_type == ActionType::AppendDraft)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void drain_outbox(const SyncHandle& handle, const AccountId& account_id, int64_t delay_secs,
                  const OutboxClientFactory& clients, std::stop_token stop,
                  const std::function<int64_t()>& now) {
  if (delay_secs > kLongestDrainDelaySecs) return;
  // A delay of 10 waits 10.4 s; a delay of 0 or -5 waits 0.4 s.
  const auto wait = std::chrono::seconds(delay_secs > 0 ? delay_secs : 0) + kDrainMargin;
  if (!runtime::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait), stop)) {
    return;
  }
  const int64_t at = now();
  try {
    auto account = handle.store->get_account(account_id);
    // If the send was cancelled during the wait, this returns before the password is read or a
    // connection opened.
    if (!has_outbox_work(*handle.store, account_id)) return;
    auto password = handle.secrets->get(account.secret_ref);
    if (!password) {
      throw CoreError::invalid_argument("auth: no password in keychain")
          .with_origin(Origin::no_secret);
    }
    auto self =
        identity::SelfSet::from_addresses(text::lower_case(account.email), account.self_aliases);
    auto c = clients(account, *password);
    c.imap->connect();
    outbox::process_outbox(*c.smtp, *c.imap, *handle.store, handle.events, account_id, self,
                           handle.attachments_dir, at);
  } catch (const CoreError& e) {
    spdlog::warn("send: forced outbox drain failed (best-effort): {}", e.what());
    // A refused login stops the account loop too: nothing else would send
    // the message or say that it did not go.
    if (sync::is_auth_error(e)) {
      // Has its own try because an exception thrown inside a catch block is not caught by the
      // handlers beside it.
      try {
        outbox::fail_due_sends(*handle.store, handle.events, account_id, e, at);
      } catch (const std::exception& failed) {
        spdlog::warn("send: the refused sends stay queued: {}", failed.what());
      }
    }
  } catch (const std::exception& e) {
    spdlog::warn("send: forced outbox drain failed (best-effort): {}", e.what());
  }
}

}  // namespace ostrakon::core
