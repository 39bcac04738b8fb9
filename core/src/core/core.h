// The engine object: the one way the application layer reaches the mail
// engine. It owns the shared handles every engine operation needs and
// carries the engine's operations as methods, one heading (and one source
// file) per group. The application keeps it inside an Engine (engine.h),
// whose lock every command holds for its engine work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/verify.h"
#include "cloud/account_service.h"
#include "compose/reply.h"
#include "core/conversation_list.h"
#include "core/inputs.h"
#include "core/self_set_walk.h"
#include "core/sync_handle.h"
#include "core/vault_sync.h"
#include "core/wakers.h"
#include "event/event.h"
#include "identity/self_set.h"
#include "imap/client.h"
#include "model/types.h"
#include "reading/render.h"
#include "search/run.h"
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
  const std::shared_ptr<cloud::AccountService>& account_service() const { return account_service_; }

  // Clones of the shared handles and a copy of the attachment folder.
  SyncHandle sync_handle() const;
  // Signals the account's wake handle once, creating it on first use.
  void wake_account(const AccountId& account_id) const;
  // The same wake at `at_ms` (ms since the Unix epoch, by the engine's clock).
  void wake_account_at(const AccountId& account_id, int64_t at_ms) const;
  // Hands the account server's address to the account service unchanged.
  void set_sync_url(const std::optional<std::string>& url) const;
  // Rebuilds the self set from the accounts (each email, then its aliases,
  // lower-cased, in store order) and recomputes every conversation's
  // aggregates with it before it returns. An account-read failure is thrown
  // and the old set stays; a recompute failure is only logged.
  void refresh_self_set();
  // The first half of a refresh: the set rebuilt (and its generation
  // counted) as above, and its recompute handed back to be run by the
  // caller, which may do so after releasing the engine lock. Any later
  // rebuild stops that walk at its next batch.
  SelfSetWalk rebuild_self_set();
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
  // The IMAP client of a check: the input's server, security, login and pin,
  // the input's password untouched.
  static imap::ImapClient imap_config_for_verify(const AddAccountInput& input);
  // Fetches the IMAP server's certificate digest (after STARTTLS for a
  // start_tls server) into the record with the self-signed prompt; a failed
  // capture is logged and leaves the record as it was.
  static void attach_captured_fingerprint(accounts::VerifyResult& result,
                                          const ServerSettings& imap);

  // Writes the row (insert or replace).
  void persist_account(const Account& account) const;
  // The stored password of the account; not found for an unknown account,
  // invalid argument "auth: no password in keychain" (Origin::no_secret)
  // when the keychain holds none.
  std::string secret_for_account(const AccountId& id) const;
  // The account's stored pin; not found for an unknown account.
  std::optional<std::string> pinned_cert_for_account(const AccountId& id) const;
  // A checked form made an account: new id, password into the keychain,
  // row, self set, accountsChanged. An address that cannot be the sender is
  // refused before anything is stored. A row that cannot be written takes the
  // password just stored with it. Returns the new id.
  AccountId create_account(const AddAccountInput& input, std::vector<std::string> capabilities);
  // Oldest first, with avatar and label.
  std::vector<viewmodel::AccountVm> list_accounts() const;
  // Keychain (when a password is given), row, label (when given), self
  // set, accountsChanged. Not found for an unknown account, nothing changed.
  void update_account(const AccountId& id, const UpdateAccountInput& input);
  // The row, or the not-found error for the account.
  Account get_account(const AccountId& id) const;
  // What the account is called in its notifications: the stored label, else
  // the display name as stored when it is not blank after trimming, else the
  // e-mail address. Not found for an unknown account; store errors unchanged.
  std::string account_label(const AccountId& id) const;
  // Keychain entry, then the cached attachment files and the rows, then the
  // self set and accountsChanged. A keychain failure leaves everything.
  void remove_account(const Account& account);
  void set_signature(const AccountId& id, const std::optional<std::string>& signature) const;
  // Base64 of an uploaded image, stored as the fitted PNG; none clears it.
  // A failed check keeps the stored avatar.
  void set_account_avatar(const AccountId& id, const std::optional<std::string>& image_b64) const;

  // ---- local actions (core/actions.cpp) ----

  // The ids split by account: accounts in the order of their first id, each
  // with its ids in request order (repeats kept). An empty list is the
  // invalid argument "empty message set"; an unreadable id fails the whole
  // grouping with the store's error, before anything changes.
  std::vector<std::pair<AccountId, std::vector<MessageId>>> group_by_account(
      const std::vector<MessageId>& ids) const;
  // Sets or clears seen or flagged and queues one action per account, one
  // job per account in order; answers the action ids in that order. Wakes no
  // account loop. A failing account ends the command; the accounts before it
  // stay changed and queued.
  std::vector<std::string> flag_command(const std::vector<MessageId>& ids, Flag flag,
                                        bool on) const;
  // Moves the messages to their account's folder of `target` (inbox, trash,
  // junk or archive), one move per account; for trash, local drafts whose
  // upload never ran are removed instead. Each account's loop is woken once
  // after its job, also when it queued nothing; the failing account's is
  // not. Answers the ids of the queued moves, in account order.
  std::vector<std::string> move_command(const std::vector<MessageId>& ids, SpecialUse target) const;
  // Restore from Trash and "not spam": each message goes back to the folder
  // it was moved out of (the Inbox when that is unknown or gone),
  // one move per destination folder. Wakes and answers as move_command.
  std::vector<std::string> move_back_command(const std::vector<MessageId>& ids) const;
  // Withdraws a pending action and reverts its local change; false when it
  // is unknown or no longer pending.
  bool undo_action(const ActionId& id) const;
  // Unknown conversations change nothing; neither emits an event.
  void pin(const ConversationId& id, bool pinned) const;
  // Also rewrites mutedAddresses from every muted conversation.
  void mute(const ConversationId& id, bool muted) const;
  // Deletes the folder's local messages and queues one expunge of what the
  // server holds, then wakes the account. A folder that is unknown or
  // belongs to another account is "not found: folder {id}", changing and
  // waking nothing.
  void empty_folder(const AccountId& account_id, const FolderId& folder_id) const;

  // The time the local actions record, milliseconds since the Unix epoch;
  // read at the start of each job.
  void set_clock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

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

  // Every identity in canonical-name order (plain byte order), with its
  // addresses and whether all its mail lies in junk or trash.
  std::vector<viewmodel::IdentityVm> list_identities() const;
  // Stores the name without the white space at both ends and emits
  // accountsChanged, also for an id that names no identity. A name that is
  // blank after trimming: invalid argument "empty identity name", nothing
  // stored or emitted.
  void rename_identity(const IdentityId& id, std::string_view name) const;
  // The graph's proposals holding `id`, each as the other member (vanished
  // ones skipped), in the graph's order.
  std::vector<viewmodel::MergeCandidateVm> merge_candidates(const IdentityId& id) const;
  // Folds `from` into `into` under the group "manual-" + into; emits nothing.
  void merge_identities(const IdentityId& from, const IdentityId& into) const;
  // The address (as received) into a new identity of its own; its id. An
  // address blank after trimming: invalid argument "empty address".
  IdentityId split_identity(const std::string& address,
                            const std::optional<std::string>& display_name) const;
  // Not found "identity {}" for an unknown id.
  void set_allow_remote_images(const IdentityId& id, bool allow) const;

  // ---- views (core/views.cpp; the cache in core/cache.cpp) ----

  // The rows of a scope and filter, compact, to be written out as JSON
  // (core/conversation_list.h).
  ConversationRows list_conversation_rows(const store::ConversationScope& scope,
                                          store::ConversationFilter filter) const;
  // The enriched row, none for an unknown id; no folder figures.
  std::optional<viewmodel::ConversationVm> get_conversation(const ConversationId& id) const;
  // Oldest first; `own` is the caller's copy of the self set.
  std::vector<viewmodel::MessageVm> list_messages(const ConversationId& id,
                                                  const identity::SelfSet& own) const;
  std::vector<viewmodel::FolderVm> list_folders(const AccountId& account_id) const;
  search::SearchResults search(std::string_view query, int64_t limit) const;
  // Unread mail, then sends not yet done; the second is not read after a
  // failure of the first.
  viewmodel::SidebarCounts sidebar_counts() const;
  // A client for the account's IMAP server, connected and logged in with the
  // password stored under its secret reference. No password: invalid
  // argument "auth: no password in keychain"; secret-store and connection
  // errors unchanged.
  imap::ImapClient connected_client_for(const Account& account) const;
  // The message's body, downloaded first over its own connection when only
  // headers (or nothing) are stored, then rendered with its attachments.
  viewmodel::RenderedBodyVm get_message_body(const MessageId& id, bool allow_images) const;
  // get_message_body in two steps: what needs the engine (the download
  // and the store's rows), then the sanitising, which needs nothing of it
  // and can take long on a costly body, so that a caller holding the
  // engine lock lets it go between the two.
  reading::StoredBody message_body_to_render(const MessageId& id) const;
  static viewmodel::RenderedBodyVm render_message_body(reading::StoredBody body, bool allow_images);
  // The cached file of the attachment: a valid one at once, else downloaded.
  std::filesystem::path fetch_attachment(const AttachmentId& id) const;
  viewmodel::DraftEditVm draft_for_edit(const MessageId& id) const;
  std::optional<viewmodel::DraftItemVm> draft_for_conversation(const ConversationId& id) const;
  // Newest first.
  std::vector<viewmodel::DraftItemVm> list_drafts() const;
  // `own` is the caller's normalised copy of the self set.
  viewmodel::ReplyContextVm reply_context(const MessageId& id, compose::ReplyMode mode,
                                          const identity::SelfSet& own) const;

  // Bytes of the stored bodies plus bytes of the cached attachment files
  // found in the attachment folder; unreadable files count 0.
  uint64_t cache_size_bytes() const;
  // Deletes every cached attachment file the rows record (failures are
  // logged and skipped), then all stored bodies and cache rows.
  void clear_cache() const;

  // ---- attachment files (core/attachment_files.cpp) ----

  // The cached file of an attachment, downloading it when needed (the
  // engine's attachment fetch).
  using AttachmentFetch = std::function<std::filesystem::path(const AttachmentId&)>;

  // Copies the cached file into `dir` under the attachment's cleaned name or
  // a numbered variant, never replacing a file; answers the new path as
  // text (non-UTF-8 bytes replaced). Throws CoreError.
  std::string export_one_attachment(const AttachmentId& id, const std::filesystem::path& cached,
                                    const std::filesystem::path& dir) const;

  // Fetches and exports each id in order; a failing id goes to `failed`
  // with the warning "save_attachments_to_dir: skip {}: {}" and the rest go
  // on. `dir` is used as given (checks and copies see its exact bytes).
  // Throws CoreError invalid argument "destination is not a directory: {}"
  // before any fetch when `dir` is not an existing directory.
  viewmodel::SavedAttachmentsVm save_attachments_to_dir(const std::vector<AttachmentId>& ids,
                                                        const std::filesystem::path& dir,
                                                        const AttachmentFetch& fetch) const;

  // ---- settings and sync (core/settings.cpp) ----

  // Stores the whole record; emits nothing.
  void update_settings(const settings::Settings& s) const;

  // ---- cloud account (core/cloud.cpp; the settings vault in core/vault_sync.cpp) ----

  // The vault commands' work with clones of the handles it needs, to be run
  // after the engine lock is released (core/vault_sync.h).
  VaultSync vault_sync() const;

  // The same work run at once: for callers that hold the engine lock
  // throughout. Store work runs through runtime::blocking.

  // None when the vault commands may run, else why they do nothing: no
  // account server address ("not_configured"), or no "sync/email" or an
  // unreadable one ("not_linked").
  std::optional<std::string> sync_skip_reason() const;

  using AppliedSettings = VaultSync::Applied;
  // Merges a server copy three ways against the remembered base (an
  // unreadable base counts as none) into the stored settings, `current`
  // being what they were when the exchange began. When the result differs
  // it is stored and its muted addresses applied; then, changed or not, the
  // server copy and `version` become the base and the remembered version,
  // all in one transaction. settingsChanged is emitted only after it, and
  // only when changed. A plaintext that is not settings JSON throws
  // Serialization and writes nothing.
  AppliedSettings apply_remote_settings(const settings::Settings& current,
                                        std::string_view plaintext, int64_t version) const;
  // Stores `shared` (already stripped) as the base, then `version`.
  void remember_sync(const settings::Settings& shared, int64_t version) const;
  // Deletes the base, then remembers version 0; an exchange under way
  // writes nothing afterwards.
  void forget_sync_state() const;

  // Takes over a vault whose version differs from the remembered one.
  SettingsSyncResult sync_pull() const;
  // Writes the shared settings; on a conflict merges the server copy and
  // writes once more; a second conflict gives up without writing.
  SettingsSyncResult sync_push() const;
  // Whether the vault exists and differs from our shared settings; writes
  // nothing.
  SettingsSyncProbe sync_probe() const;
  // Replaces the vault with our shared settings, but only a vault it could
  // read: one under another key fails before anything is written.
  SettingsSyncResult sync_push_overwrite() const;

  // ---- the cloud account (core/cloud.cpp) ----
  // Each runs while the caller holds the engine lock, network requests and
  // key derivations included. Failures are CoreError of the account kind,
  // or forget_sync_state's own error.

  viewmodel::AccountStatusVm account_status() const;
  // Registers, signs in and answers the recovery code (never stored), with
  // the sign-in's failure beside it when only the registration went through.
  cloud::LinkResult account_link(const std::string& email, const std::string& password,
                                 const std::string& currency,
                                 const cloud::DeviceInfo& device) const;
  void account_login(const std::string& email, const std::string& password,
                     const cloud::DeviceInfo& device) const;
  void account_recover(const std::string& email, const std::string& recovery_code,
                       const std::string& new_password) const;
  void account_change_password(const std::string& email, const std::string& current_password,
                               const std::string& new_password,
                               const cloud::DeviceInfo& device) const;
  // After the server deleted the account: the session, then the vault state.
  void account_delete(const std::string& email, const std::string& password) const;
  // The session cleared (the server told when possible), then the vault
  // state reset.
  void account_logout() const;
  // In the server's order, this device marked.
  std::vector<viewmodel::DeviceVm> account_devices() const;
  // Revokes the device on the server; when it is this one, also signs out
  // locally and resets the vault state. A failure on the server changes
  // nothing here.
  void account_revoke_device(const std::string& device_id) const;
  viewmodel::SubscriptionVm subscription_get() const;
  viewmodel::SubscriptionVm subscription_cancel() const;
  viewmodel::SubscriptionVm subscription_resume() const;

 private:
  Core() = default;

  std::shared_ptr<store::Store> store_;
  event::EventBus events_;
  std::shared_ptr<SecretStore> secrets_;
  identity::SelfSet self_set_;
  SelfSetGeneration self_set_generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<WakerMap> wakers_;
  std::shared_ptr<LastPassMap> last_full_pass_;
  std::filesystem::path attachments_dir_;
  std::shared_ptr<cloud::AccountService> account_service_;
  // One vault command at a time, and the count of vault state resets.
  std::shared_ptr<runtime::FifoMutex> vault_lock_ = std::make_shared<runtime::FifoMutex>();
  VaultEpoch vault_epoch_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::function<int64_t()> clock_ = now_millis;
};

}  // namespace ostrakon::core
