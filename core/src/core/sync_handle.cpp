/*
 * Runs mail passes for one account and the wait that follows them. A pass syncs the folders, or
 * only replays queued actions when a full one ran shortly before, then drains the outbox over
 * connections of its own and hands back the first client. run_sync_cycle goes on with that client
 * into IDLE on the inbox, or waits on its handles when the server has no IDLE, and returns why the
 * wait ended. Failures are rethrown after deciding whether the interface hears of them, while the
 * attention state is set by one method and cleared after a good pass.
 */
#include "core/sync_handle.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "accounts/errors.h"
#include "actions/process.h"
#include "core/clients.h"
#include "net/socket.h"
#include "outbox/process.h"
#include "runtime/blocking.h"
#include "sync/reconcile.h"
#include "sync/strategy.h"
#include "sync/sync_context.h"
#include "text/ascii.h"

namespace ostrakon::core {
namespace {

identity::SelfSet self_for(const Account& account) {
  return identity::SelfSet::from_addresses(text::ascii_lower(account.email), account.self_aliases);
}

// With a stop handle, it is set both as the client's own stop_fd and among the handles that
// interrupt IDLE. run_sync_cycle later replaces the second list with one that adds the wake
// handle.
imap::ImapClient client_for(const Account& account, const std::string& password,
                            std::optional<int> stop_fd) {
  auto client = imap_client_for(account, password);
  if (stop_fd) {
    client.stop_fd = *stop_fd;
    client.idle_interrupts.push_back(*stop_fd);
  }
  return client;
}

// The store's pending list is filtered by account here, and only sends and draft appends count:
// other queued actions are no reason to open SMTP and a second IMAP connection.
bool outbox_pending(store::Store& store, const AccountId& account_id) {
  const auto pending = store.pending_actions();
  return std::any_of(pending.begin(), pending.end(), [&](const Action& a) {
    return a.account_id == account_id &&
           (a.action_type == ActionType::Send || a.action_type == ActionType::AppendDraft);
  });
}

}  // namespace

void purge_finished_actions(store::Store& store, int64_t now) {
  try {
    const auto removed = runtime::blocking([&] { return store.purge_finished_actions(now); });
    if (removed > 0) spdlog::info("queue: removed {} finished action(s)", removed);
  } catch (const CoreError& e) {
    // They stay until the next try; nothing reads them meanwhile.
    spdlog::warn("queue: finished actions not removed: {}", e.what());
  }
}

// Returns the pass's client even when the drain fails, since the caller still needs it. Errors
// from the account lookup, the missing password, the connection or the full pass do leave this
// method.
imap::ImapClient SyncHandle::sync_and_drain_inner(const AccountId& account_id, int64_t now_ms,
                                                  bool may_skip, std::optional<int> stop_fd) const {
  const Account account = runtime::blocking([&] { return store->get_account(account_id); });
  const auto password = secrets->get(account.secret_ref);
  if (!password)
    throw CoreError::invalid_argument("auth: no password in keychain")
        .with_origin(Origin::no_secret);
  auto client = client_for(account, *password, stop_fd);
  const auto self = self_for(account);

  bool skip = false;
  if (may_skip) {
    const auto last = last_full_pass->get(account_id.text());
    // Without a recorded pass the full one runs. A gap of exactly kQuickPathMs is no longer short
    // enough to skip.
    skip = last && sync::saturating_sub(now_ms, *last) < kQuickPathMs;
  }
  if (skip) {
    // Outside the try: a failed connection ends the pass, while a failed replay is only logged.
    client.connect();
    try {
      actions::process_queue(client, *store, events, account_id, now_ms);
    } catch (const CoreError& e) {
      // The queue keeps what it could not replay for the next pass.
      spdlog::warn("sync: аккаунт {} — очередь действий не разобрана: {}", account_id.text(),
                   e.what());
    }
    spdlog::debug("sync: аккаунт {} — полный обход папок пропущен (был меньше {}с назад)",
                  account_id.text(), kQuickPathMs / 1000);
  } else {
    const sync::SyncContext engine{store, events, self, attachments_dir};
    engine.sync_account(client, account_id, now_ms);
    // Recorded only once the full pass has returned, so one that throws cannot make the next be
    // skipped. The time kept is the pass's now_ms, not the moment it ended.
    last_full_pass->set(account_id.text(), now_ms);
    // Also here, not only at start-up: the application may run for weeks.
    purge_finished_actions(*store, now_ms);
  }

  if (!runtime::blocking([&] { return outbox_pending(*store, account_id); })) return client;

  auto smtp = smtp_client_for(account, *password);
  // A separate client, so that whatever the drain does to its connection leaves `client` as the
  // pass left it.
  auto drain_client = client_for(account, *password, stop_fd);
  try {
    drain_client.connect();
  } catch (const CoreError& e) {
    spdlog::warn("outbox: fresh IMAP connect failed, skipping drain this pass: {}", e.what());
    return client;
  }
  try {
    outbox::process_outbox(smtp, drain_client, *store, events, account_id, self, attachments_dir,
                           now_ms);
  } catch (const CoreError& e) {
    // What was not sent stays in the outbox for the next pass.
    spdlog::warn("outbox: account {}: drain stopped: {}", account_id.text(), e.what());
  }
  return client;
}

imap::ImapClient SyncHandle::sync_and_drain(const AccountId& account_id, int64_t now_ms,
                                            bool notify, bool may_skip,
                                            std::optional<int> stop_fd) const {
  try {
    return sync_and_drain_inner(account_id, now_ms, may_skip, stop_fd);
  } catch (const CoreError& e) {
    // A stopped loop tells nobody.
    if (!notify || sync::is_auth_error(e) || (stop_fd && net::is_raised(*stop_fd))) throw;
    // Authentication errors and stops were rethrown above without an event. A dropped connection
    // is only logged, and what remains is shown to the user.
    if (sync::is_transient_network_error(e)) {
      spdlog::info("sync: аккаунт {} — обрыв связи ({}), молча переподключаюсь", account_id.text(),
                   e.what());
      throw;
    }
    // The label lookup swallows its own CoreError, so a store failure here cannot replace the
    // error being rethrown.
    events.emit(event::Error{"Не удалось обновить почту ящика " +
                             account_label_for_error(account_id) + ": " +
                             accounts::human_cause(e)});
    throw;
  }
}

namespace {

// An exact, case-sensitive match on the list the client holds, so it has to be asked after the
// pass has connected.
bool announces_idle(const imap::ImapClient& client) {
  return std::find(client.capabilities.begin(), client.capabilities.end(), "IDLE") !=
         client.capabilities.end();
}

// Once the server took the login again, a banner asking for the password
// has no reason left. A failed write only costs the banner one more pass.
void clear_attention(const SyncHandle& handle, const AccountId& account_id,
                     const runtime::StopFd& stop) {
  try {
    const bool cleared = runtime::blocking([&] {
      // Accounts in another state are left alone, and accountsChanged goes out only for a real
      // change.
      if (handle.store->get_account(account_id).state != AccountState::Attention) return false;
      handle.store->set_account_state(account_id, AccountState::Ok);
      return true;
    });
    if (cleared && !stop.stopped()) handle.events.emit(event::AccountsChanged{});
  } catch (const CoreError& e) {
    spdlog::warn("account {}: could not clear the attention state: {}", account_id.text(),
                 e.what());
  }
}

}  // namespace

CycleEnd SyncHandle::run_sync_cycle(const AccountId& account_id, int64_t now_ms, bool retry,
                                    const runtime::WakeHandle& wake, const runtime::StopFd& stop,
                                    const std::function<void()>& passed) const {
  const auto began = std::chrono::steady_clock::now();
  // `retry` is passed both as notify and as may_skip: when it is false, the pass visits the
  // folders in full and its failure raises no event from sync_and_drain.
  auto client = sync_and_drain(account_id, now_ms, retry, retry, stop.fd());
  if (stop.stopped()) return CycleEnd::stopped;
  if (passed) passed();
  clear_attention(*this, account_id, stop);

  const auto inbox = runtime::blocking(
      [&] { return store->folder_by_special_use(account_id, SpecialUse::Inbox); });
  const std::string path = inbox ? inbox->path : "INBOX";
  // The wait is reckoned from when it begins, not from the start of the
  // pass: a move whose undo window ends meanwhile would otherwise wait out
  // the whole pass again before the replay takes it.
  const auto waits_from = [&] {
    // A steady clock measures the pass, so a wall-clock change meanwhile does not distort it. With
    // now_ms at 1000000 and 4000 ms spent, the timeout is computed for 1004000.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return sync::idle_timeout_secs(*store, account_id, now_ms + spent.count());
  };

  // Without IDLE the server would fail every cycle at the wait although
  // mail syncs: the connection goes and the loop waits on its handles alone.
  if (!announces_idle(client)) {
    client = imap::ImapClient();
    const uint64_t secs = waits_from();
    if (secs == 0) return wake.consume() ? CycleEnd::woken : CycleEnd::timed_out;
    spdlog::info("sync: аккаунт {} синхронизирован, сервер без IDLE — жду {}с", account_id.text(),
                 secs);
    const int stops[1] = {stop.fd()};
    const auto waited =
        net::wait_fd(wake.fd(), false, net::Clock::now() + std::chrono::seconds(secs), stops);
    // Stop is looked at before the wake, so a loop told to end does not report woken when both
    // were raised.
    if (waited == net::WaitResult::Interrupted || stop.stopped()) return CycleEnd::stopped;
    return wake.consume() ? CycleEnd::woken : CycleEnd::timed_out;
  }

  // IDLE reports on the selected mailbox, and the pass may have left another one selected.
  client.select(path, imap::SelectMode::plain());
  const uint64_t secs = waits_from();
  // Something queued is due already: the next pass starts at once.
  if (secs == 0) {
    spdlog::info(
        "sync: аккаунт {} синхронизирован, в очереди есть срочное — следующий проход сразу",
        account_id.text());
    return wake.consume() ? CycleEnd::woken : CycleEnd::timed_out;
  }
  spdlog::info("sync: аккаунт {} синхронизирован, ухожу в IDLE на {}с (слушаю {})",
               account_id.text(), secs, debug_quote(path));
  // From here a wake ends the wait too; during the pass only the stop handle was listed.
  client.idle_interrupts = {wake.fd(), stop.fd()};
  imap::IdleOutcome outcome;
  try {
    outcome = client.idle_wait(secs);
  } catch (const CoreError& e) {
    // An error that arrives once stop was raised counts as an ordinary stop and is neither
    // reported nor rethrown.
    if (stop.stopped()) return CycleEnd::stopped;
    // Authentication and network errors are only logged here and rethrown for the caller to
    // handle.
    if (retry && !sync::is_auth_error(e) && !sync::is_transient_network_error(e)) {
      events.emit(event::Error{"Ящик " + account_label_for_error(account_id) +
                               " перестал получать обновления: " + accounts::human_cause(e)});
    } else {
      spdlog::info("sync: IDLE аккаунта {} прерван ({}) — переподключаюсь", account_id.text(),
                   e.what());
    }
    throw;
  }
  if (stop.stopped()) return CycleEnd::stopped;
  // The next pass covers whatever the wake asked for.
  if (wake.consume()) return CycleEnd::woken;
  // Reached only without a stop or a wake, so new mail that coincides with a wake is returned as
  // woken.
  return outcome == imap::IdleOutcome::NewData ? CycleEnd::changed : CycleEnd::timed_out;
}

void SyncHandle::mark_account_attention(const AccountId& account_id, const CoreError& error) const {
  const std::string text =
      "Аккаунт " + account_id.text() + ": ошибка авторизации, требуется внимание";
  bool stored = false;
  try {
    runtime::blocking([&] { store->set_account_state(account_id, AccountState::Attention); });
    stored = true;
  } catch (const CoreError&) {
    // Not told further: the loop ends either way.
  }
  // The event follows the stored state: if the write failed, the interface is not told of a state
  // it would not find, and only the log has the error.
  if (stored) events.emit(event::Error{text});
  spdlog::warn("account {}: auth error, stopping push loop: {}", account_id.text(), error.what());
}

// Falls back to the account id when the store cannot supply the address, so error handlers can
// call it without meeting a second CoreError.
std::string SyncHandle::account_label_for_error(const AccountId& account_id) const {
  try {
    return runtime::blocking([&] { return store->get_account(account_id).email; });
  } catch (const CoreError&) {
    return account_id.text();
  }
}

void SyncHandle::sync_account(const AccountId& account_id, int64_t now_ms) const {
  // Notifies on failure and may not skip, so this call runs the full folder pass however recent
  // the last one was.
  auto client = sync_and_drain(account_id, now_ms, true, false);
  auto [inbox, account] = runtime::blocking([&] {
    return std::pair{store->folder_by_special_use(account_id, SpecialUse::Inbox),
                     store->get_account(account_id)};
  });
  // The mail pass has already succeeded; with no inbox known there are just no flags to reconcile.
  if (!inbox) return;
  const sync::SyncContext engine{store, events, self_for(account), attachments_dir};
  sync::reconcile_folder_flags(engine, client, account_id, *inbox);
}

}  // namespace ostrakon::core
