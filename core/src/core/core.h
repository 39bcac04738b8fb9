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
#include "core/inputs.h"
#include "core/sync_handle.h"
#include "core/wakers.h"
#include "event/event.h"
#include "identity/self_set.h"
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

  // ---- local actions (core/actions.cpp) ----

  // ---- drafts and outbox (core/drafts.cpp) ----

  // Writes the local draft row and queues its upload: the upload's action id.
  ActionId commit_draft(const DraftInput& input) const;
  // commit_draft, then wakes the draft's account.
  ActionId save_draft(const DraftInput& input) const;
  // The local row only: the draft's message id. Invalid argument
  // "save_draft_local: account has no \Drafts folder" when there is none.
  MessageId save_draft_local(const DraftInput& input) const;
  // Queues the message with its undo delay (seconds; negative counts as 0)
  // and wakes the draft's account: the send's action id.
  ActionId send(const DraftInput& input, int64_t delay_secs, bool optimistic) const;
  bool cancel_send(const ActionId& id) const;
  // Puts a failed send back; wakes its account only when it did.
  bool retry_outbox(const ActionId& id) const;
  bool discard_outbox(const ActionId& id) const;
  // Sends not yet done, newest first.
  std::vector<viewmodel::OutboxItemVm> list_outbox() const;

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
