// Records shared by the whole engine: one per table row, the Address value,
// the SecretStore interface and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.h"
#include "model/enums.h"
#include "model/ids.h"
#include "model/server_settings.h"

namespace ostrakon {

// Milliseconds since the Unix epoch; a clock before the epoch gives 0.
int64_t now_millis();

// Equality compares the text exactly: the same address in another letter case is unequal, and an
// absent name differs from an empty one.
struct Address {
  std::optional<std::string> name;
  std::string address;

  friend bool operator==(const Address&, const Address&) = default;
};

// Writes the object form; the array form is accepted on reading but not produced.
json::Ordered to_json(const Address& a);
// Object form {"name", "address"} (name optional) or array form [name, address].
Address address_from_json(const json::Value& v);
json::Ordered to_json(const std::vector<Address>& list);
std::vector<Address> addresses_from_json(const json::Value& v);

// Scoped enums do not convert implicitly, so another enum needs its own overload here. The result
// is the text from EnumTexts as a JSON string.
json::Ordered to_json(Security s);
json::Ordered to_json(SpecialUse s);
json::Ordered to_json(Flag f);
json::Ordered to_json(const std::vector<Flag>& flags);

// The id starts empty and the type does not generate one, so whoever creates an account must set
// it. Equality covers every field: two copies that differ in updated_at alone are unequal.
struct Account {
  AccountId id;
  std::string email;
  std::string display_name;
  // 993 and 465 are the standard ports for IMAP and SMTP submission with TLS from the first byte,
  // matching Security::Tls. The port is a separate value, so changing the security to StartTls
  // does not move it.
  ServerSettings imap{.host = {}, .port = 993, .security = Security::Tls};
  ServerSettings smtp{.host = {}, .port = 465, .security = Security::Tls};
  std::optional<std::string> login;  // both servers'; absent: the email address
  std::string secret_ref;
  std::vector<std::string> capabilities;
  std::vector<std::string> self_aliases;
  AccountState state = AccountState::Ok;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> signature;
  std::optional<std::string> pinned_cert_sha256;

  friend bool operator==(const Account&, const Account&) = default;
};

struct Folder {
  FolderId id;
  AccountId account_id;
  std::string path;
  std::string name;
  // None is an ordinary value with its own text "none", not a missing one.
  SpecialUse special_use = SpecialUse::None;
  // Absent is distinct from 0. In IMAP, UIDs hold only under one UIDVALIDITY; once that changes,
  // stored UIDs no longer identify the same messages.
  std::optional<uint32_t> uidvalidity;
  std::optional<uint32_t> uidnext;
  // IMAP mod-sequences can exceed 32 bits, unlike the UID values above.
  std::optional<uint64_t> highestmodseq;
  int64_t unread_count = 0;
  int64_t total_count = 0;
  bool subscribed = true;
  bool sync_enabled = true;

  friend bool operator==(const Folder&, const Folder&) = default;
};

struct Message {
  MessageId id;
  AccountId account_id;
  FolderId folder_id;
  // An IMAP UID is unique within one mailbox, so it identifies a message only together with
  // folder_id.
  std::optional<uint32_t> uid;
  std::optional<uint64_t> modseq;
  std::optional<std::string> message_id_header;
  std::optional<std::string> thread_id;
  std::optional<ConversationId> conversation_id;
  std::optional<std::string> subject;
  std::optional<std::string> snippet;
  // The address lists have no absent state: a missing header can only appear as an empty list,
  // unlike the optional subject.
  std::vector<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> reply_to;
  std::optional<int64_t> date;
  std::optional<int64_t> internaldate;
  std::vector<Flag> flags;
  std::vector<std::string> keywords;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  bool has_attachments = false;
  std::optional<int64_t> size;
  BodyState body_state = BodyState::None;
  bool raw_cached = false;

  friend bool operator==(const Message&, const Message&) = default;
};

struct MessageBody {
  MessageId message_id;
  std::string mime_structure_json;
  // Absent and empty are different values here, so a text part without content can be told from no
  // such part.
  std::optional<std::string> text_plain;
  std::optional<std::string> text_html;
  int64_t fetched_at = 0;

  friend bool operator==(const MessageBody&, const MessageBody&) = default;
};

struct Attachment {
  AttachmentId id;
  MessageId message_id;
  std::string part_id;
  std::optional<std::string> filename;
  std::string mime_type;
  int64_t size = 0;
  bool is_inline = false;
  std::optional<std::string> content_id;
  std::optional<std::string> local_path;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct Conversation {
  ConversationId id;
  IdentityId identity_id;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  int64_t total_count = 0;
  std::optional<std::string> snippet;
  bool pinned = false;
  bool muted = false;
  int32_t participants_extra = 0;
  bool is_mailing_list = false;

  friend bool operator==(const Conversation&, const Conversation&) = default;
};

struct Identity {
  IdentityId id;
  std::string canonical_name;
  bool is_self = false;
  int32_t avatar_color = 0;
  std::optional<std::string> manual_merge_group;
  std::optional<std::string> notes;
  bool allow_remote_images = false;

  friend bool operator==(const Identity&, const Identity&) = default;
};

struct IdentityAddress {
  IdentityId identity_id;
  std::string address_normalized;
  std::optional<std::string> display_name_last_seen;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  int64_t message_count = 0;

  friend bool operator==(const IdentityAddress&, const IdentityAddress&) = default;
};

struct Action {
  ActionId id;
  AccountId account_id;
  // MarkSeen is the first enumerator, not a neutral value: an action whose type is left unset
  // reads as a request to mark seen.
  ActionType action_type = ActionType::MarkSeen;
  // Both JSON texts start as an empty object, so they parse even when nothing is filled in; an
  // empty string would not be valid JSON.
  std::string target_json = "{}";
  std::string payload_json = "{}";
  ActionStatus status = ActionStatus::Pending;
  int32_t attempts = 0;
  std::optional<std::string> last_error;
  int64_t created_at = 0;
  // Two separate times, so an action applied locally but not yet confirmed can be represented.
  std::optional<int64_t> applied_locally_at;
  std::optional<int64_t> confirmed_at;

  friend bool operator==(const Action&, const Action&) = default;
};

struct SyncState {
  AccountId account_id;
  FolderId folder_id;
  std::optional<int64_t> last_full_sync_at;
  std::optional<int64_t> last_incremental_at;
  std::optional<int64_t> last_flags_reconcile_at;
  // Qresync and Condstore share their names with optional IMAP extensions; the default assumes
  // neither.
  SyncStrategy strategy = SyncStrategy::Full;

  friend bool operator==(const SyncState&, const SyncState&) = default;
};

// Named text secrets (mail passwords, the cloud session). Implementations are
// shared between threads and must be safe for concurrent calls. Failures
// throw CoreError.
class SecretStore {
 public:
  // Virtual, so deleting an implementation through a SecretStore pointer runs its own destructor.
  virtual ~SecretStore() = default;
  // The caller gets its own copy, and the optional lets a key without a secret be told from an
  // empty secret.
  virtual std::optional<std::string> get(const std::string& key) = 0;
  // Creates or replaces the secret.
  virtual void set(const std::string& key, const std::string& value) = 0;
  // Deleting a key that holds nothing is not an error.
  virtual void remove(const std::string& key) = 0;
};

// "ostrakon://" followed by the account id: the key of an account's password.
std::string secret_ref_for(const AccountId& id);

}  // namespace ostrakon
