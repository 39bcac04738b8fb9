// The records the engine's read operations hand to the interface: plain
// values, one per row it shows. Every key is always written, in a fixed
// order; an absent optional is null. Constructors here never fail; the
// store-backed builders are in viewmodel/builders.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compose/reply.h"
#include "json/strict.h"
#include "model/types.h"

namespace ostrakon::viewmodel {
enum class OutboxItemState : uint8_t;
enum class SendState : uint8_t;
}  // namespace ostrakon::viewmodel

namespace ostrakon {
template <>
struct EnumTexts<viewmodel::SendState> {
  static constexpr std::string_view name = "SendState";
  static constexpr std::array<std::string_view, 3> texts{"none", "sending", "failed"};
};
template <>
struct EnumTexts<viewmodel::OutboxItemState> {
  static constexpr std::string_view name = "OutboxItemState";
  static constexpr std::array<std::string_view, 3> texts{"queued", "sending", "error"};
};
}  // namespace ostrakon

namespace ostrakon::viewmodel {

struct ConversationVm {
  ConversationId id;
  IdentityId identity_id;
  std::string name;
  std::string primary_address;
  int32_t avatar_color = 0;
  int32_t participants_extra = 0;
  bool is_mailing_list = false;
  int64_t last_message_at = 0;
  std::string snippet;
  int64_t unread = 0;
  bool pinned = false;
  bool muted = false;
  bool flagged = false;
  bool has_attachments = false;
  bool allow_remote_images = false;

  // The row's own values; identity, markers and permission stay at their
  // defaults until the list view enriches the row.
  static ConversationVm from(const Conversation& c);
  // The same, taking the record's texts.
  static ConversationVm from(Conversation&& c);

  friend bool operator==(const ConversationVm&, const ConversationVm&) = default;
};

// Where the user's own copy of a message stands while its send is in the
// outbox: still to go (or going), or failed; none for every other message,
// a delivered one included.
enum class SendState : uint8_t { None, Sending, Failed };

struct MessageVm {
  MessageId id;
  AccountId account_id;
  ConversationId conversation_id;  // empty when the message has none
  std::string thread_id;
  std::string subject;
  IdentityId from_identity_id;  // empty when unknown
  int64_t date = 0;
  bool outgoing = false;
  std::string snippet;
  std::vector<Flag> flags;
  bool has_attachments = false;
  bool body_loaded = false;
  bool in_spam_trash = false;
  bool is_draft = false;
  // Where the message lies: a move of a conversation takes only the
  // messages of the place it is made from (the folder shown, else the
  // inbox), never the user's Sent mail or their own folders.
  FolderId folder_id;
  SpecialUse folder_special_use = SpecialUse::None;
  // The copy a send placed before the server took the message must not look
  // sent: its send's state, and the send's action id (empty with none) for
  // a retry.
  SendState send_state = SendState::None;
  std::string send_action_id;

  // `own` are the user's addresses; from_identity_id, in_spam_trash,
  // is_draft, folder_special_use and the send fields are left for
  // build_message_vms.
  static MessageVm from_domain(const Message& m, const std::vector<std::string>& own);

  friend bool operator==(const MessageVm&, const MessageVm&) = default;
};

struct FolderVm {
  FolderId id;
  AccountId account_id;
  std::string name;
  SpecialUse special_use = SpecialUse::None;
  int64_t unread = 0;
  int64_t total = 0;

  static FolderVm from(const Folder& f);

  friend bool operator==(const FolderVm&, const FolderVm&) = default;
};

struct AccountVm {
  AccountId id;
  std::string email;
  std::string display_name;
  ServerSettings imap;
  ServerSettings smtp;
  std::optional<std::string> login;
  std::vector<std::string> capabilities;
  std::vector<std::string> self_aliases;
  AccountState state = AccountState::Ok;
  std::optional<std::string> signature;
  std::optional<std::string> pinned_cert_sha256;
  std::optional<std::string> avatar_data_url;
  std::optional<std::string> label;

  // Avatar and label are read separately (enrich_avatar, enrich_label).
  static AccountVm from(const Account& a);

  friend bool operator==(const AccountVm&, const AccountVm&) = default;
};

struct IdentityVm {
  IdentityId id;
  std::string name;
  std::string primary_address;
  std::vector<std::string> addresses;  // most recently seen first
  bool is_self = false;
  int32_t avatar_color = 0;
  int64_t message_count = 0;
  bool only_spam = false;

  friend bool operator==(const IdentityVm&, const IdentityVm&) = default;
};

struct AttachmentVm {
  AttachmentId id;
  std::string filename;
  std::string mime_type;
  int64_t size = 0;
  bool is_inline = false;

  friend bool operator==(const AttachmentVm&, const AttachmentVm&) = default;
};

struct DraftItemVm {
  MessageId id;
  AccountId account_id;
  std::optional<ConversationId> conversation_id;
  std::vector<std::string> to;
  std::string subject;
  std::string snippet;
  int64_t date = 0;

  static DraftItemVm from_domain(const Message& draft);

  friend bool operator==(const DraftItemVm&, const DraftItemVm&) = default;
};

struct DraftEditVm {
  AccountId account_id;
  std::optional<ConversationId> conversation_id;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string text_body;
  std::vector<AttachmentVm> attachments;
  std::optional<std::string> from_address;

  static DraftEditVm from_parts(const Message& draft, std::string text_body,
                                std::vector<AttachmentVm> attachments);

  friend bool operator==(const DraftEditVm&, const DraftEditVm&) = default;
};

struct ReplyContextVm {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::string quoted_text;
  AccountId account_id;  // empty until with_sender
  std::optional<std::string> from_address;

  static ReplyContextVm from(const compose::ReplyContext& ctx);
  static ReplyContextVm with_sender(const compose::ReplyContext& ctx, AccountId account_id,
                                    std::optional<std::string> from_address);

  friend bool operator==(const ReplyContextVm&, const ReplyContextVm&) = default;
};

struct RenderedBodyVm {
  std::optional<std::string> html;
  std::optional<std::string> text;
  uint32_t blocked_remote = 0;  // remote images withheld
  std::vector<AttachmentVm> attachments;

  friend bool operator==(const RenderedBodyVm&, const RenderedBodyVm&) = default;
};

// "queued" for a pending send, "sending" once claimed, "error" when failed.
enum class OutboxItemState : uint8_t { Queued, Sending, Error };

struct OutboxItemVm {
  ActionId id;
  AccountId account_id;
  std::vector<std::string> to;
  std::string subject;
  OutboxItemState state = OutboxItemState::Queued;
  std::optional<std::string> last_error;
  int64_t created_at = 0;

  friend bool operator==(const OutboxItemVm&, const OutboxItemVm&) = default;
};

struct SavedAttachmentsVm {
  std::vector<std::string> saved;
  std::vector<std::string> failed;

  friend bool operator==(const SavedAttachmentsVm&, const SavedAttachmentsVm&) = default;
};

struct SidebarCounts {
  int64_t unread = 0;
  int64_t outbox = 0;

  friend bool operator==(const SidebarCounts&, const SidebarCounts&) = default;
};

// Cloud-account records; their JSON keys are camelCase.
struct DeviceVm {
  std::string id;
  std::string name;
  std::string platform;
  std::string created_at;
  std::string last_seen_at;
  bool is_current = false;

  friend bool operator==(const DeviceVm&, const DeviceVm&) = default;
};

struct SubscriptionVm {
  std::string plan;
  std::string status;
  bool is_beta = false;
  int64_t price_cents = 0;
  std::string currency;
  std::string current_period_end;
  bool cancel_at_period_end = false;

  friend bool operator==(const SubscriptionVm&, const SubscriptionVm&) = default;
};

struct AccountStatusVm {
  bool configured = false;
  bool linked = false;
  std::optional<std::string> email;
  std::optional<SubscriptionVm> subscription;
  std::optional<std::string> last_sync_at;

  friend bool operator==(const AccountStatusVm&, const AccountStatusVm&) = default;
};

struct MergeCandidateVm {
  IdentityId identity_id;
  std::string name;
  std::string address;
  std::string reason;

  friend bool operator==(const MergeCandidateVm&, const MergeCandidateVm&) = default;
};

// Recipient labels: "{name} <{address}>" when the name still has a character
// after trimming Unicode white space (the name itself is kept untrimmed),
// else the bare address.
std::vector<std::string> format_recipients(const std::vector<Address>& list);

// A message's attachment rows as the interface lists them: inline parts left
// out, a nameless file called "Вложение".
std::vector<AttachmentVm> collect_attachment_vms(const std::vector<Attachment>& rows);

json::Ordered to_json(const ConversationVm& v);
json::Ordered to_json(const MessageVm& v);
json::Ordered to_json(const FolderVm& v);
json::Ordered to_json(const AccountVm& v);
json::Ordered to_json(const IdentityVm& v);
json::Ordered to_json(const AttachmentVm& v);
json::Ordered to_json(const DraftItemVm& v);
json::Ordered to_json(const DraftEditVm& v);
json::Ordered to_json(const ReplyContextVm& v);
json::Ordered to_json(const RenderedBodyVm& v);
json::Ordered to_json(const OutboxItemVm& v);
json::Ordered to_json(const SavedAttachmentsVm& v);
json::Ordered to_json(const SidebarCounts& v);
json::Ordered to_json(const DeviceVm& v);
json::Ordered to_json(const SubscriptionVm& v);
json::Ordered to_json(const AccountStatusVm& v);
json::Ordered to_json(const MergeCandidateVm& v);

// A list result: a JSON array of the records' objects.
template <typename T>
json::Ordered to_json(const std::vector<T>& list) {
  json::Ordered out = json::Ordered::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}

// An optional single result: the object or null.
template <typename T>
json::Ordered to_json(const std::optional<T>& value) {
  return value ? to_json(*value) : json::Ordered(nullptr);
}

}  // namespace ostrakon::viewmodel
