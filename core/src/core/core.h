// The engine object: the one way the application layer reaches the mail
// engine. It owns the shared handles every engine operation needs and
// carries the engine's operations as methods, one heading (and one source
// file) per group. The application keeps it inside an Engine (engine.h),
// whose lock every command holds for its engine work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_service.h"
#include "accounts/verify.h"
#include "core/inputs.h"
#include "core/sync_handle.h"
#include "core/wakers.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "imap/client.h"
#include "model/types.h"
#include "settings/settings.h"
#include "store/store.h"
#include "viewmodel/view_models.h"

namespace ostrakon::core {

class Core {
 public:
  // ---- the object itself (core/core.cpp) ----

  // Deletes orphan conversations, resets actions interrupted by the last
  // run, and builds the object: a new event bus, empty wake and last-pass
  // maps, an empty self set, the account service with no base address, and
  // the attachment folder in the system temporary folder (nothing is
  // created on disk). Store failures are logged; it throws no CoreError.
  static Core create(std::shared_ptr<store::Store> store, std::shared_ptr<SecretStore> secrets);

  Core(Core&&) = default;
  Core& operator=(Core&&) = default;

  const std::shared_ptr<store::Store>& store() const { return store_; }
  const event::EventBus& events() const { return events_; }
  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }
  // The user's own addresses, lower-cased (not normalised).
  const identity::SelfSet& self_set() const { return self_set_; }
  // A copy of the self set with every address normalised (plus tags kept),
  // for the operations that compare canonical addresses.
  identity::SelfSet normalized_self_set() const;
  const std::shared_ptr<WakerMap>& wakers() const { return wakers_; }
  const std::shared_ptr<LastPassMap>& last_full_pass() const { return last_full_pass_; }
  const std::filesystem::path& attachments_dir() const { return attachments_dir_; }
  // Set once by the owner before the object is shared; sync handles taken
  // earlier keep the old folder.
  void set_attachments_dir(std::filesystem::path dir) { attachments_dir_ = std::move(dir); }
  const std::shared_ptr<account::AccountService>& account_service() const {
    return account_service_;
  }

  // Clones of the shared handles and a copy of the attachment folder.
  SyncHandle sync_handle() const;
  // Signals the account's wake handle once, creating it on first use.
  void wake_account(const AccountId& account_id) const;
  // Hands the account server's address to the account service unchanged.
  void set_sync_url(const std::optional<std::string>& url) const;
  // Rebuilds the self set from the accounts (each email, then its aliases,
  // lower-cased, in store order) and recomputes every conversation's
  // aggregates with it. An account-read failure is thrown and the old set
  // stays; a recompute failure is only logged.
  void refresh_self_set();
  settings::Settings get_settings() const;

  // ---- accounts (core/accounts.cpp) ----

  // Every account's id, oldest first.
  std::vector<AccountId> account_ids() const;

  // The check of a settings form against its servers (accounts/verify.cpp):
  // no engine state, no lock, never throws; every failure is in the record.
  static accounts::VerifyResult verify_account(const AddAccountInput& input);
  // The capabilities of a passed check; else CoreError::invalid_argument
  // with the record's error ("не удалось подключиться" when it has none).
  static std::vector<std::string> capabilities_from_verify(const accounts::VerifyResult& result);
  // The IMAP client of a check: the input's server, security and pin, the
  // login given, the input's password untouched.
  static imap::ImapClient imap_config_for_verify(const AddAccountInput& input,
                                                 const std::string& login);
  // Fetches the IMAP server's certificate digest (after STARTTLS for a
  // start_tls server) into the record with the self-signed prompt; a failed
  // capture is logged and leaves the record as it was.
  static void attach_captured_fingerprint(accounts::VerifyResult& result, const std::string& host,
                                          uint16_t port, Security security);

  // Writes the row (insert or replace).
  void persist_account(const Account& account) const;
  // The stored password of the account; not found for an unknown account,
  // invalid argument "auth: no password in keychain" (Origin::no_secret)
  // when the keychain holds none.
  std::string secret_for_account(const AccountId& id) const;
  // The account's stored pin; not found for an unknown account.
  std::optional<std::string> pinned_cert_for_account(const AccountId& id) const;
  // A checked form made an account: new id, password into the keychain,
  // row, self set, accountsChanged. A row that cannot be written takes the
  // password just stored with it. Returns the new id.
  AccountId create_account(const AddAccountInput& input, std::vector<std::string> capabilities);
  // Oldest first, with avatar and label.
  std::vector<viewmodel::AccountVm> list_accounts() const;
  // Keychain (when a password is given), row, label (when given), self
  // set, accountsChanged. Not found for an unknown account, nothing changed.
  void update_account(const AccountId& id, const UpdateAccountInput& input);
  // The row, or the not-found error for the account.
  Account get_account(const AccountId& id) const;
  // Keychain entry, then the cached attachment files and the rows, then the
  // self set and accountsChanged. A keychain failure leaves everything.
  void remove_account(const Account& account);
  void set_signature(const AccountId& id, const std::optional<std::string>& signature) const;
  // Base64 of an uploaded image, stored as the fitted PNG; none clears it.
  // A failed check keeps the stored avatar.
  void set_account_avatar(const AccountId& id, const std::optional<std::string>& image_b64) const;

  // ---- local actions (core/actions.cpp) ----

  // ---- drafts and outbox (core/drafts.cpp) ----

  // ---- identities (core/identities.cpp) ----

  // ---- views (core/views.cpp; the cache in core/cache.cpp) ----

  // Bytes of the stored bodies plus bytes of the cached attachment files
  // found in the attachment folder; unreadable files count 0.
  uint64_t cache_size_bytes() const;
  // Deletes every cached attachment file the rows record (failures are
  // logged and skipped), then all stored bodies and cache rows.
  void clear_cache() const;

  // ---- settings and sync (core/settings.cpp) ----

  // Stores the whole record; emits nothing.
  void update_settings(const settings::Settings& s) const;

  // ---- cloud account (core/cloud.cpp) ----

 private:
  Core() = default;

  std::shared_ptr<store::Store> store_;
  event::EventBus events_;
  std::shared_ptr<SecretStore> secrets_;
  identity::SelfSet self_set_;
  std::shared_ptr<WakerMap> wakers_;
  std::shared_ptr<LastPassMap> last_full_pass_;
  std::filesystem::path attachments_dir_;
  std::shared_ptr<account::AccountService> account_service_;
};

// How many conversations one transaction of the self-set recompute covers:
// each commit pays a WAL sync, and the store lock is released between
// batches so the account loops can write.
inline constexpr size_t kRecomputeBatch = 256;

}  // namespace ostrakon::core
