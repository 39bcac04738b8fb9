#include "core/sync_handle.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "accounts/errors.h"
#include "actions/process.h"
#include "core/clients.h"
#include "outbox/process.h"
#include "runtime/blocking.h"
#include "sync/engine.h"
#include "sync/reconcile.h"
#include "sync/strategy.h"

namespace ostrakon::core {
namespace {

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

identity::SelfSet self_for(const Account& account) {
  return identity::SelfSet::from_addresses(lower_ascii(account.email), account.self_aliases);
}

imap::ImapClient client_for(const Account& account, const std::string& password,
                            std::optional<int> stop_fd) {
  auto client = imap_client_for(account, password);
  if (stop_fd) client.idle_interrupts.push_back(*stop_fd);
  return client;
}

bool outbox_pending(store::Store& store, const AccountId& account_id) {
  const auto pending = store.pending_actions();
  return std::any_of(pending.begin(), pending.end(), [&](const Action& a) {
    return a.account_id == account_id &&
           (a.action_type == ActionType::Send || a.action_type == ActionType::AppendDraft);
  });
}

}  // namespace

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
    skip = last && sync::saturating_sub(now_ms, *last) < kQuickPathMs;
  }
  if (skip) {
    client.connect();
    try {
      actions::process_queue(client, *store, events, account_id);
    } catch (const CoreError&) {
    }
    spdlog::debug("sync: аккаунт {} — полный обход папок пропущен (был меньше {}с назад)",
                  account_id.text(), kQuickPathMs / 1000);
  } else {
    const sync::SyncEngine engine{store, events, self, attachments_dir};
    engine.sync_account(client, account_id, now_ms);
    last_full_pass->set(account_id.text(), now_ms);
  }

  if (!runtime::blocking([&] { return outbox_pending(*store, account_id); })) return client;

  auto smtp = smtp_client_for(account, *password);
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
  } catch (const CoreError&) {
  }
  return client;
}

imap::ImapClient SyncHandle::sync_and_drain(const AccountId& account_id, int64_t now_ms,
                                            bool notify, bool may_skip,
                                            std::optional<int> stop_fd) const {
  try {
    return sync_and_drain_inner(account_id, now_ms, may_skip, stop_fd);
  } catch (const CoreError& e) {
    if (!notify || sync::is_auth_error(e)) throw;
    if (sync::is_transient_network_error(e)) {
      spdlog::info("sync: аккаунт {} — обрыв связи ({}), молча переподключаюсь", account_id.text(),
                   e.what());
      throw;
    }
    events.emit(event::Error{"Не удалось обновить почту ящика " +
                             account_label_for_error(account_id) + ": " +
                             accounts::human_cause(e)});
    throw;
  }
}

std::string SyncHandle::account_label_for_error(const AccountId& account_id) const {
  try {
    return runtime::blocking([&] { return store->get_account(account_id).email; });
  } catch (const CoreError&) {
    return account_id.text();
  }
}

void SyncHandle::sync_account(const AccountId& account_id, int64_t now_ms) const {
  auto client = sync_and_drain(account_id, now_ms, true, false);
  auto [inbox, account] = runtime::blocking([&] {
    return std::pair{store->folder_by_special_use(account_id, SpecialUse::Inbox),
                     store->get_account(account_id)};
  });
  if (!inbox) return;
  const sync::SyncEngine engine{store, events, self_for(account), attachments_dir};
  sync::reconcile_folder_flags(engine, client, account_id, *inbox);
}

}  // namespace ostrakon::core
