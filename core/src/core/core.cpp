/*
 * Builds the engine object once the store has been tidied after the previous run, then serves its
 * shared handles, account wakes, settings and the user's own addresses. Copies of the handles go
 * to sync work, which therefore shares the same store, events and wake maps. Rebuilding the own
 * addresses replaces the set at once and returns the slower recompute as a walk, which the caller
 * runs or which refresh_self_set runs immediately.
 */
#include "core/core.h"

#include <system_error>

#include "identity/normalize.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "text/unicode.h"

namespace ostrakon::core {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::target("ostrakon_core::core"); }

fs::path default_attachments_dir() {
  std::error_code ec;
  // The error-code overload reports a missing temporary folder through ec instead of throwing, so
  // there is always a path to build on.
  auto tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "ostrakon-attachments";
}

}  // namespace

Core Core::create(std::shared_ptr<store::Store> store, std::shared_ptr<SecretStore> secrets) {
  try {
    const auto removed = store->delete_orphan_conversations();
    if (removed > 0) logger()->info("startup: removed {} orphan conversation(s)", removed);
  } catch (const CoreError& e) {
    logger()->warn("startup: orphan conversation GC failed: {}", e.what());
  }
  // A separate try block, so a failed orphan cleanup doesn't keep interrupted actions from being
  // reset.
  try {
    const auto reset = store->reset_interrupted_actions();
    size_t returned = 0;
    for (const auto& id : reset) {
      const auto action = store->get_action(id);
      // Sends are warned about one by one and left out of the total: three reset ids with one send
      // log one warning and a count of 2.
      if (action && action->action_type == ActionType::Send) {
        logger()->warn(
            "outbox: send {} was interrupted and is marked failed; it may have been sent",
            id.text());
      } else {
        ++returned;
      }
    }
    if (returned > 0)
      logger()->info("queue: {} interrupted action(s) returned to pending", returned);
  } catch (const CoreError& e) {
    logger()->warn("startup: interrupted action recovery failed: {}", e.what());
  }
  purge_finished_actions(*store, now_millis());

  Core core;
  // Copies the secrets pointer, so it must run before the move into secrets_ below empties it.
  core.account_service_ = std::make_shared<cloud::AccountService>(secrets, cloud::kDeviceKdfParams);
  core.store_ = std::move(store);
  core.secrets_ = std::move(secrets);
  core.wakers_ = std::make_shared<WakerMap>();
  core.last_full_pass_ = std::make_shared<LastPassMap>();
  core.attachments_dir_ = default_attachments_dir();
  return core;
}

identity::SelfSet Core::normalized_self_set() const {
  return identity::SelfSet(identity::normalize_address_list(self_set_.addresses()));
}

SyncHandle Core::sync_handle() const {
  return SyncHandle{store_, events_, secrets_, wakers_, last_full_pass_, attachments_dir_};
}

void Core::wake_account(const AccountId& account_id) const {
  waker_for(*wakers_, account_id)->notify();
}

void Core::wake_account_at(const AccountId& account_id, int64_t at_ms) const {
  // The engine clock and the wake handle's clock may differ, so the time is passed on as a delay:
  // at_ms 10,000 with the clock at 7,500 wakes 2,500 ms from now.
  const int64_t in_ms = at_ms - clock_();
  waker_for(*wakers_, account_id)
      ->notify_at(runtime::WakeHandle::Clock::now() + std::chrono::milliseconds(in_ms));
}

void Core::set_sync_url(const std::optional<std::string>& url) const {
  account_service_->set_base_url(url);
}

void Core::refresh_self_set() { rebuild_self_set().run(); }

SelfSetWalk Core::rebuild_self_set() {
  auto store = store_;
  const auto accounts = runtime::blocking([&] { return store->list_accounts(); });

  std::vector<std::string> own;
  for (const auto& account : accounts) {
    own.push_back(text::lower_case(account.email));
    for (const auto& alias : account.self_aliases) own.push_back(text::lower_case(alias));
  }
  self_set_ = identity::SelfSet(std::move(own));
  // fetch_add returns the old value, so adding 1 gives this rebuild's own number: a counter at 4
  // yields 5. The walk below normalises self_set_, which must already hold the new addresses.
  const uint64_t generation = self_set_generation_->fetch_add(1) + 1;
  return SelfSetWalk(store_, events_, normalized_self_set(), self_set_generation_, generation);
}

settings::Settings Core::get_settings() const {
  auto store = store_;
  return runtime::blocking([&] { return store->get_settings(); });
}

}  // namespace ostrakon::core
