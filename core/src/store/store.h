// The engine's local store: one SQLite connection to "ostrakon.sqlite3"
// behind one mutex, shared by reference count; all persistence goes through
// its methods.
//
// How a table family plugs in: its operations are free functions on the
// locked connection (`Conn&`) declared in the family's own header
// (store/accounts.h, store/messages.h, …) and defined in its own .cpp; the
// public method of Store, declared under the family's heading below, takes
// the lock once and calls that function (see store/accounts.cpp). Composite
// operations call the Conn functions directly, so they take the lock once;
// all-or-nothing groups run inside Store::transaction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/types.h"
#include "settings/settings.h"
#include "store/conversations.h"
#include "store/search_ops.h"
#include "store/sqlite.h"
#include "store/sync_ops.h"

namespace ostrakon::store {

// Opens a transaction on the connection, or a savepoint when one is already
// open, runs fn(conn), and commits (releases) on return or rolls back to the
// start on a throw, which is then rethrown. The caller holds the store lock.
template <typename F>
auto transaction(Conn& conn, F&& fn) -> decltype(fn(conn));

// What a run of the full-text index's background pass did.
struct ReindexOutcome {
  bool finished = false;  // the index is current (false: stopped first)
  uint64_t visited = 0;   // messages looked at by this run
  uint64_t batches = 0;   // transactions it committed
};

// Messages one transaction of that pass covers: each commit pays a WAL sync,
// and between batches the store lock is free for the loops and commands.
inline constexpr size_t kReindexBatch = 500;

class Store {
 public:
  // Opens or creates the database at `path` (write-ahead log, foreign keys),
  // migrates it to the current schema and creates the query indexes.
  // Failures: CoreError::Database for the path and the connection,
  // CoreError::Migration for the schema (a newer file is left untouched).
  static std::shared_ptr<Store> open(const std::string& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The lock that serialises every use of the connection. It is recursive so
  // that a store method called from inside `transaction` on the same thread
  // joins the open transaction instead of deadlocking.
  using Lock = std::unique_lock<std::recursive_mutex>;
  Lock lock() { return Lock(mutex_); }

  // fn(Conn&) under the lock, without a transaction.
  template <typename F>
  auto with_conn(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    auto held = lock();
    return fn(*conn_);
  }

  // fn(Conn&) under the lock between BEGIN IMMEDIATE and COMMIT (ROLLBACK
  // and rethrow on a throw). Nested calls, from inside fn or from a store
  // method it calls, open a SAVEPOINT, so an inner failure undoes only the
  // inner work. The lock is held from BEGIN to COMMIT: with one connection,
  // another thread's statement would otherwise join our transaction.
  template <typename F>
  auto transaction(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    auto held = lock();
    return store::transaction(*conn_, std::forward<F>(fn));
  }

  // ---- accounts (store/accounts.cpp) ----
  Account get_account(const AccountId& id);
  std::vector<Account> list_accounts();
  void upsert_account(const Account& account);
  void remove_account(const AccountId& id);
  void set_signature(const AccountId& id, const std::optional<std::string>& signature);
  std::optional<std::string> get_account_label(const AccountId& id);
  void set_account_label(const AccountId& id, const std::optional<std::string>& label);
  void set_account_state(const AccountId& id, AccountState state);
  std::optional<Blob> get_account_avatar(const AccountId& id);
  void set_account_avatar(const AccountId& id, const std::optional<Blob>& png);

  // ---- folders (store/folders.cpp) ----
  Folder get_folder(const FolderId& id);
  std::vector<Folder> list_folders(const AccountId& account_id);
  void upsert_folder(const Folder& folder);

  // ---- messages (store/messages.cpp) ----
  Message get_message(const MessageId& id);
  std::vector<Message> get_messages_by_ids(const std::vector<MessageId>& ids);
  std::vector<MessageId> all_message_ids(int64_t limit);
  std::vector<Message> list_messages_in_conversation(const ConversationId& id);
  std::vector<Message> list_visible_messages_in_conversation(const ConversationId& id);
  std::vector<Message> list_drafts();
  std::optional<Message> find_latest_draft_for_conversation(const ConversationId& id);
  std::vector<Message> body_prefetch_candidates(const AccountId& account_id,
                                                const FolderId& folder_id, int64_t earliest_date,
                                                int64_t largest_size, int64_t limit);
  void upsert_message(const Message& message);
  void upsert_draft_placeholder(const Message& message);
  void set_message_flags(const MessageId& id, const std::vector<Flag>& flags);
  void reassign_messages_conversation(const ConversationId& from, const ConversationId& to);
  void delete_message(const MessageId& id);

  // ---- bodies (store/messages.cpp) ----
  std::optional<MessageBody> get_body(const MessageId& id);
  // Also rewrites the message's full-text row with the body's text, in the
  // same transaction.
  void upsert_body(const MessageBody& body);
  int64_t cached_bodies_bytes();
  void clear_bodies_and_attachment_cache();

  // ---- attachments (store/messages.cpp) ----
  void add_attachment(const Attachment& attachment);
  std::optional<Attachment> get_attachment(const AttachmentId& id);
  std::vector<Attachment> list_attachments(const MessageId& message_id);
  void set_attachment_local_path(const AttachmentId& id, const std::string& local_path);
  std::vector<std::string> clear_attachments(const MessageId& message_id);
  std::vector<std::string> local_attachment_paths();
  // Every cached file name recorded for the account's messages.
  std::vector<std::string> account_attachment_paths(const AccountId& account_id);

  // ---- conversations (store/conversations.cpp) ----
  int64_t total_unread();
  std::optional<Conversation> get_conversation(const ConversationId& id);
  void delete_conversation(const ConversationId& id);
  void upsert_conversation(const Conversation& conversation);
  // (has a flagged message, has a message with attachments)
  std::pair<bool, bool> conversation_markers(const ConversationId& id);
  uint64_t apply_muted_addresses(const std::vector<std::string>& addresses);
  bool is_conversation_muted(const ConversationId& id);
  std::vector<std::string> muted_identity_addresses();
  std::optional<bool> conversation_mute_of_address(std::string_view address);
  std::optional<ConversationFolderStats> conversation_folder_stats(const ConversationId& id,
                                                                   const FolderId& folder_id);
  std::optional<Conversation> conversation_for_identity(const IdentityId& identity_id);
  std::vector<ConversationId> list_all_conversation_ids();
  uint64_t delete_orphan_conversations();
  int64_t conversation_visible_unread_count(const ConversationId& id);

  // ---- identities (store/identities.cpp) ----
  std::optional<Identity> get_identity(const IdentityId& id);
  std::vector<Identity> list_identities();
  void delete_identity(const IdentityId& id);
  void upsert_identity(const Identity& identity);
  uint64_t set_identity_name(const IdentityId& id, const std::string& name);
  void set_identity_allow_remote_images(const IdentityId& id, bool allow);
  std::vector<IdentityAddress> list_addresses(const IdentityId& id);
  std::optional<Identity> identity_for_address(const std::string& canonical_address);
  void upsert_identity_address(const IdentityAddress& address);
  void increment_address_message_count(const std::string& canonical_address);
  void reassign_addresses(const IdentityId& from, const IdentityId& to);
  std::unordered_set<IdentityId> spam_only_identity_ids();

  // ---- full-text index (store/fts.cpp) ----
  void index_message(const MessageId& id, const std::optional<std::string>& body);
  std::vector<MessageId> fts_search(const std::string& expression, int64_t limit);
  // Brings an index written by older rules up to date, `batch` messages per
  // transaction, until it is current or `stop` is requested (checked between
  // batches). Throws the store's error of a failed batch; the batches before
  // it stay done.
  ReindexOutcome reindex_full_text(std::stop_token stop = {}, size_t batch = kReindexBatch);

  // ---- search (store/search_ops.cpp; search::search in search/run.cpp) ----
  // With an expression, its matches best first; without, the newest
  // messages first; in both, only those that meet the filter, at most
  // `limit`.
  std::vector<MessageId> search_message_ids(const std::optional<std::string>& expression,
                                            const MessageFilter& filter, int64_t limit);

  // ---- action queue (store/queue.cpp) ----
  void enqueue_action(const Action& action);
  std::vector<Action> pending_actions();
  std::vector<Action> list_outbox();
  int64_t outbox_count();
  bool claim_pending_action(const ActionId& id);
  void set_action_status(const ActionId& id, ActionStatus status,
                         const std::optional<std::string>& error);
  void set_action_target(const ActionId& id, const std::string& target_json);
  void set_claimed_action_target(const ActionId& id, const std::string& target_json);
  int32_t bump_action_attempt(const ActionId& id);
  bool delete_failed_action(const ActionId& id);
  void reset_action_for_retry(const ActionId& id);
  std::vector<ActionStatus> draft_upload_statuses(const AccountId& account_id,
                                                  const MessageId& draft_id);
  // Start-up recovery of actions a previous run left between claim and
  // outcome; called once by Core::create before anything else runs. Returns
  // the ids it changed, oldest first.
  std::vector<ActionId> reset_interrupted_actions();
  bool forget_sent_message(const ActionId& id);
  int64_t purge_finished_actions(int64_t now);

  // ---- actions and sync ops (store/actions_ops.cpp, store/sync_ops.cpp) ----
  std::optional<Action> get_action(const ActionId& id);
  bool cancel_pending_action(const ActionId& id);
  void move_message_local(const MessageId& id, const FolderId& dest);
  void set_message_uid(const MessageId& id, std::optional<uint32_t> uid);
  void set_conversation_pin(const ConversationId& id, bool pinned);
  void set_conversation_mute(const ConversationId& id, bool muted);
  std::optional<Folder> folder_by_special_use(const AccountId& account_id, SpecialUse use);
  std::map<MessageId, FolderId> way_back_folders(const std::vector<MessageId>& ids);
  bool message_id_known_in_account(const AccountId& account_id, const std::string& header);
  std::optional<MessageId> find_message_by_message_id_in_folder(const AccountId& account_id,
                                                                const FolderId& folder_id,
                                                                const std::string& header);
  bool set_flags_by_uid(const AccountId& account_id, const FolderId& folder_id, uint32_t uid,
                        const std::vector<Flag>& flags);
  std::vector<uint32_t> list_message_uids(const AccountId& account_id, const FolderId& folder_id);
  void set_folder_status(const FolderId& id, uint32_t uidvalidity, uint32_t uidnext,
                         std::optional<uint64_t> highestmodseq);
  std::optional<MessageId> find_message_by_uid(const AccountId& account_id,
                                               const FolderId& folder_id, uint32_t uid);
  std::vector<FolderMessage> list_folder_messages(const AccountId& account_id,
                                                  const FolderId& folder_id);
  void delete_message_by_uid(const AccountId& account_id, const FolderId& folder_id, uint32_t uid);
  int64_t count_messages_in_folder(const AccountId& account_id, const FolderId& folder_id);

  // ---- sync state (store/sync_state.cpp) ----
  std::optional<SyncState> get_sync_state(const AccountId& account_id, const FolderId& folder_id);
  void upsert_sync_state(const SyncState& state);

  // ---- settings (store/settings.cpp) ----
  settings::Settings get_settings();
  void update_settings(const settings::Settings& s);
  std::optional<std::string> get_vault_base();
  void set_vault_base(const std::string& text);
  void clear_vault_base();
  int64_t get_vault_version();
  void set_vault_version(int64_t version);

 private:
  explicit Store(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

  std::recursive_mutex mutex_;
  std::unique_ptr<Conn> conn_;
};

// ---- transactions ----

namespace detail {
void begin_transaction(Conn& conn);
void commit_transaction(Conn& conn);
void rollback_transaction(Conn& conn) noexcept;
}  // namespace detail

template <typename F>
auto transaction(Conn& conn, F&& fn) -> decltype(fn(conn)) {
  static_assert(!std::is_reference_v<decltype(fn(conn))>,
                "return a value: a reference would outlive the transaction's work");
  detail::begin_transaction(conn);
  try {
    if constexpr (std::is_void_v<decltype(fn(conn))>) {
      fn(conn);
      detail::commit_transaction(conn);
    } else {
      auto result = fn(conn);
      detail::commit_transaction(conn);
      return result;
    }
  } catch (...) {
    detail::rollback_transaction(conn);
    throw;
  }
}

}  // namespace ostrakon::store
