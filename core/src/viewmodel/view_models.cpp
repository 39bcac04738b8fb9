/*
 * Builds interface records from domain objects and writes them as JSON objects whose keys keep the
 * order in which they are set. The conversions replace a missing value with a plain default where
 * the record has no null, and work out facts such as direction and date; what needs the store is
 * left to the builders. Conversation, message and identity rows are written by walking the shared
 * field lists, while the other records name their keys here by hand.
 */
#include "viewmodel/view_models.h"

#include <string_view>
#include <type_traits>

#include "text/ascii.h"
#include "text/unicode.h"
#include "viewmodel/list_fields.h"

namespace ostrakon::viewmodel {
namespace {

using json::Ordered;

// An empty optional becomes null, so its key stays in the object; a present but empty string stays
// "".
Ordered opt(const std::optional<std::string>& s) { return s ? Ordered(*s) : Ordered(nullptr); }

template <typename Tag>
Ordered opt(const std::optional<Id<Tag>>& id) {
  return id ? Ordered(id->text()) : Ordered(nullptr);
}

// Starts from array() because a default-made JSON value is null, and an empty list must come out
// as [].
Ordered strings(const std::vector<std::string>& list) {
  Ordered out = Ordered::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// The overload of to_text follows from the enumeration's type, so one without a to_text does not
// compile. The std::string gives the JSON value its own characters.
template <typename E>
Ordered text_of(E e) {
  return std::string(to_text(e));
}

// False except for the specialization below, which matches Id with any tag; fields_to_json
// branches on it when compiling.
template <typename T>
constexpr bool kIsId = false;
template <typename Tag>
constexpr bool kIsId<Id<Tag>> = true;

// A list record's object from its field list: ids and enumerations as
// their texts, lists as arrays, the rest as they stand.
template <typename Row>
Ordered fields_to_json(const Row& v) {
  Ordered j = Ordered::object();
  for_each_field(v, [&j](auto key, const auto& value) {
    using T = std::decay_t<decltype(value)>;
    // Indexing appends the key, so keys follow the walk's order. The slot is filled before the
    // next key is added, since adding one may move the values already stored.
    Ordered& slot = j[std::string(key.name)];
    if constexpr (kIsId<T>) {
      slot = value.text();
    } else if constexpr (std::is_enum_v<T>) {
      slot = text_of(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      slot = strings(value);
    } else if constexpr (std::is_same_v<T, std::vector<Flag>>) {
      slot = ostrakon::to_json(value);
    } else {
      // Strings, booleans and integers, which the JSON library takes directly. A field of a new
      // type lands here too and compiles only if the library can convert it.
      slot = value;
    }
  });
  return j;
}

// `date` wins, then `internaldate`, then 0. Presence decides, not value: a stored date of 0 is
// kept even when internaldate holds a later time.
int64_t message_date(const Message& m) { return m.date.value_or(m.internaldate.value_or(0)); }

}  // namespace

// The name, primary address, avatar colour, flagged, attachment and remote image fields are not
// set here and keep the record's defaults.
ConversationVm ConversationVm::from(const Conversation& c) {
  ConversationVm v;
  v.id = c.id;
  v.identity_id = c.identity_id;
  v.participants_extra = c.participants_extra;
  v.is_mailing_list = c.is_mailing_list;
  v.last_message_at = c.last_message_at;
  v.snippet = c.snippet.value_or("");
  v.unread = c.unread_count;
  v.pinned = c.pinned;
  v.muted = c.muted;
  return v;
}

// Gives the same row but takes over the strings, so the ids and snippet of `c` are spent
// afterwards. A field added to one overload must be added to the other, or the rows will differ by
// how the caller passes its conversation.
ConversationVm ConversationVm::from(Conversation&& c) {
  ConversationVm v;
  v.id = std::move(c.id);
  v.identity_id = std::move(c.identity_id);
  v.participants_extra = c.participants_extra;
  v.is_mailing_list = c.is_mailing_list;
  v.last_message_at = c.last_message_at;
  if (c.snippet) v.snippet = std::move(*c.snippet);
  v.unread = c.unread_count;
  v.pinned = c.pinned;
  v.muted = c.muted;
  return v;
}

MessageVm MessageVm::from_domain(const Message& m, const std::vector<std::string>& own) {
  MessageVm v;
  v.id = m.id;
  v.account_id = m.account_id;
  // The record has no null for these: a message in no conversation gets a default-made id, and a
  // missing thread or subject reads as an empty string.
  v.conversation_id = m.conversation_id.value_or(ConversationId());
  v.thread_id = m.thread_id.value_or("");
  v.subject = m.subject.value_or("");
  v.date = message_date(m);
  // Direction follows from the first From address alone, not from the folder. ASCII letter case is
  // ignored, so BOX equals box; without a From, or with an empty `own`, the default stays.
  if (!m.from.empty()) {
    for (const auto& a : own) {
      if (text::ascii_iequals(m.from.front().address, a)) {
        v.outgoing = true;
        break;
      }
    }
  }
  v.snippet = m.snippet.value_or("");
  v.flags = m.flags;
  v.has_attachments = m.has_attachments;
  // Only Full counts as loaded; a body in another state does not.
  v.body_loaded = m.body_state == BodyState::Full;
  v.folder_id = m.folder_id;
  return v;
}

FolderVm FolderVm::from(const Folder& f) {
  // Filled by position, so the order must follow FolderVm's declaration: swapping the two counts
  // could still compile and would show the total as unread.
  return FolderVm{f.id, f.account_id, f.name, f.special_use, f.unread_count, f.total_count};
}

// avatar_data_url and label stay at their defaults here; enrich_avatar and enrich_label fill them
// from the store.
AccountVm AccountVm::from(const Account& a) {
  AccountVm v;
  v.id = a.id;
  v.email = a.email;
  v.display_name = a.display_name;
  v.imap = a.imap;
  v.smtp = a.smtp;
  v.login = a.login;
  v.capabilities = a.capabilities;
  v.self_aliases = a.self_aliases;
  v.state = a.state;
  v.signature = a.signature;
  v.pinned_cert_sha256 = a.pinned_cert_sha256;
  return v;
}

DraftItemVm DraftItemVm::from_domain(const Message& draft) {
  DraftItemVm v;
  v.id = draft.id;
  v.account_id = draft.account_id;
  // Stays optional, unlike in MessageVm, so a draft outside a conversation is written as null and
  // not as an empty id.
  v.conversation_id = draft.conversation_id;
  v.to = format_recipients(draft.to);
  v.subject = draft.subject.value_or("");
  v.snippet = draft.snippet.value_or("");
  v.date = message_date(draft);
  return v;
}

DraftEditVm DraftEditVm::from_parts(const Message& draft, std::string text_body,
                                    std::vector<AttachmentVm> attachments) {
  DraftEditVm v;
  v.account_id = draft.account_id;
  v.conversation_id = draft.conversation_id;
  v.to = format_recipients(draft.to);
  v.cc = format_recipients(draft.cc);
  v.subject = draft.subject.value_or("");
  v.text_body = std::move(text_body);
  v.attachments = std::move(attachments);
  // Without a From the field stays unset and is written as null.
  if (!draft.from.empty()) v.from_address = draft.from.front().address;
  return v;
}

ReplyContextVm ReplyContextVm::from(const compose::ReplyContext& ctx) {
  ReplyContextVm v;
  v.to = format_recipients(ctx.to);
  v.cc = format_recipients(ctx.cc);
  v.subject = ctx.subject;
  v.in_reply_to = ctx.in_reply_to;
  v.references = ctx.references;
  v.quoted_text = ctx.quoted_text;
  return v;
}

ReplyContextVm ReplyContextVm::with_sender(const compose::ReplyContext& ctx, AccountId account_id,
                                           std::optional<std::string> from_address) {
  // `from` does not set the account or the sender's address, so they are added on top; a field
  // newly copied there reaches this form as well.
  ReplyContextVm v = from(ctx);
  v.account_id = std::move(account_id);
  v.from_address = std::move(from_address);
  return v;
}

std::vector<std::string> format_recipients(const std::vector<Address>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& a : list) {
    // The trim only tests for a visible name; what is written is the name as stored. A name Box
    // gives "Box <address>", while a name of a single no-break space gives the bare address.
    if (a.name && !text::trim_white_space(*a.name).empty()) {
      out.push_back(*a.name + " <" + a.address + ">");
    } else {
      out.push_back(a.address);
    }
  }
  return out;
}

std::vector<AttachmentVm> collect_attachment_vms(const std::vector<Attachment>& rows) {
  std::vector<AttachmentVm> out;
  for (const auto& row : rows) {
    // Inline parts are dropped, so the result may be shorter than `rows`, and the constant false
    // below is right for each row that remains.
    if (row.is_inline) continue;
    // The default label stands in for a missing filename only; a present but empty one is kept.
    out.push_back(
        AttachmentVm{row.id, row.filename.value_or("Вложение"), row.mime_type, row.size, false});
  }
  return out;
}

Ordered to_json(const ConversationVm& v) { return fields_to_json(v); }

Ordered to_json(const MessageVm& v) { return fields_to_json(v); }

Ordered to_json(const FolderVm& v) {
  // Keys come out in the order of these assignments, so moving a line changes the JSON text.
  Ordered j = Ordered::object();
  j["id"] = v.id.text();
  j["account_id"] = v.account_id.text();
  j["name"] = v.name;
  j["special_use"] = text_of(v.special_use);
  j["unread"] = v.unread;
  j["total"] = v.total;
  return j;
}

Ordered to_json(const AccountVm& v) {
  Ordered j = Ordered::object();
  j["id"] = v.id.text();
  j["email"] = v.email;
  j["display_name"] = v.display_name;
  // Both calls write into `j`, with kImapKeys and kSmtpKeys giving each its own names; where the
  // calls stand decides where those keys appear.
  write_server_settings(j, kImapKeys, v.imap);
  write_server_settings(j, kSmtpKeys, v.smtp);
  j["login"] = opt(v.login);
  j["capabilities"] = strings(v.capabilities);
  j["self_aliases"] = strings(v.self_aliases);
  j["state"] = text_of(v.state);
  j["signature"] = opt(v.signature);
  j["pinned_cert_sha256"] = opt(v.pinned_cert_sha256);
  j["avatar_data_url"] = opt(v.avatar_data_url);
  j["label"] = opt(v.label);
  return j;
}

Ordered to_json(const IdentityVm& v) { return fields_to_json(v); }

Ordered to_json(const AttachmentVm& v) {
  Ordered j = Ordered::object();
  j["id"] = v.id.text();
  j["filename"] = v.filename;
  j["mime_type"] = v.mime_type;
  j["size"] = v.size;
  j["is_inline"] = v.is_inline;
  return j;
}

Ordered to_json(const DraftItemVm& v) {
  Ordered j = Ordered::object();
  j["id"] = v.id.text();
  j["account_id"] = v.account_id.text();
  j["conversation_id"] = opt(v.conversation_id);
  j["to"] = strings(v.to);
  j["subject"] = v.subject;
  j["snippet"] = v.snippet;
  j["date"] = v.date;
  return j;
}

Ordered to_json(const DraftEditVm& v) {
  Ordered j = Ordered::object();
  j["account_id"] = v.account_id.text();
  j["conversation_id"] = opt(v.conversation_id);
  j["to"] = strings(v.to);
  j["cc"] = strings(v.cc);
  j["subject"] = v.subject;
  j["text_body"] = v.text_body;
  j["attachments"] = to_json(v.attachments);
  j["from_address"] = opt(v.from_address);
  return j;
}

Ordered to_json(const ReplyContextVm& v) {
  Ordered j = Ordered::object();
  j["to"] = strings(v.to);
  j["cc"] = strings(v.cc);
  j["subject"] = v.subject;
  j["in_reply_to"] = opt(v.in_reply_to);
  j["references"] = strings(v.references);
  j["quoted_text"] = v.quoted_text;
  // Has no null form, unlike from_address: a context made by `from` alone gives the text of a
  // default id.
  j["account_id"] = v.account_id.text();
  j["from_address"] = opt(v.from_address);
  return j;
}

Ordered to_json(const RenderedBodyVm& v) {
  Ordered j = Ordered::object();
  // Both keys are written even when neither form of the body is present, each as null.
  j["html"] = opt(v.html);
  j["text"] = opt(v.text);
  j["blocked_remote"] = v.blocked_remote;
  j["attachments"] = to_json(v.attachments);
  return j;
}

Ordered to_json(const OutboxItemVm& v) {
  Ordered j = Ordered::object();
  j["id"] = v.id.text();
  j["account_id"] = v.account_id.text();
  j["to"] = strings(v.to);
  j["subject"] = v.subject;
  j["state"] = text_of(v.state);
  j["last_error"] = opt(v.last_error);
  j["created_at"] = v.created_at;
  return j;
}

Ordered to_json(const SavedAttachmentsVm& v) {
  Ordered j = Ordered::object();
  j["saved"] = strings(v.saved);
  j["failed"] = strings(v.failed);
  return j;
}

Ordered to_json(const SidebarCounts& v) {
  Ordered j = Ordered::object();
  j["unread"] = v.unread;
  j["outbox"] = v.outbox;
  return j;
}

Ordered to_json(const DeviceVm& v) {
  Ordered j = Ordered::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["platform"] = v.platform;
  // Keys of several words are camelCase here and in the records below, where the mail records
  // above use snake_case. They are spelled by hand, so renaming a member leaves its key alone.
  j["createdAt"] = v.created_at;
  j["lastSeenAt"] = v.last_seen_at;
  j["isCurrent"] = v.is_current;
  return j;
}

Ordered to_json(const SubscriptionVm& v) {
  Ordered j = Ordered::object();
  j["plan"] = v.plan;
  j["status"] = v.status;
  j["isBeta"] = v.is_beta;
  j["priceCents"] = v.price_cents;
  j["currency"] = v.currency;
  j["currentPeriodEnd"] = v.current_period_end;
  j["cancelAtPeriodEnd"] = v.cancel_at_period_end;
  return j;
}

Ordered to_json(const AccountStatusVm& v) {
  Ordered j = Ordered::object();
  j["configured"] = v.configured;
  j["linked"] = v.linked;
  j["email"] = opt(v.email);
  // The key is written either way: no subscription gives null, not a missing key.
  j["subscription"] = v.subscription ? to_json(*v.subscription) : Ordered(nullptr);
  j["lastSyncAt"] = opt(v.last_sync_at);
  return j;
}

Ordered to_json(const MergeCandidateVm& v) {
  Ordered j = Ordered::object();
  j["identityId"] = v.identity_id.text();
  j["name"] = v.name;
  j["address"] = v.address;
  j["reason"] = v.reason;
  return j;
}

}  // namespace ostrakon::viewmodel
