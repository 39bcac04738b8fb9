// The fields of the list records in the order their JSON objects hold
// them, each named once: the tree writer (to_json) and the direct writer
// (list_json.cpp) both walk these lists, so a field added here reaches both.
#pragma once

#include <string_view>

#include "viewmodel/list_json.h"
#include "viewmodel/view_models.h"

namespace ostrakon::viewmodel {

// Calls `f(key, value)` for each field of a conversation row, a
// ConversationVm or the ConversationRowRef written straight from the store,
// whose members bear the same names.
template <typename Row, typename F>
void for_each_conversation_field(const Row& v, F&& f) {
  using namespace std::string_view_literals;
  f("id"sv, v.id);
  f("identity_id"sv, v.identity_id);
  f("name"sv, v.name);
  f("primary_address"sv, v.primary_address);
  f("avatar_color"sv, v.avatar_color);
  f("participants_extra"sv, v.participants_extra);
  f("is_mailing_list"sv, v.is_mailing_list);
  f("last_message_at"sv, v.last_message_at);
  f("snippet"sv, v.snippet);
  f("unread"sv, v.unread);
  f("pinned"sv, v.pinned);
  f("muted"sv, v.muted);
  f("flagged"sv, v.flagged);
  f("has_attachments"sv, v.has_attachments);
  f("allow_remote_images"sv, v.allow_remote_images);
}

template <typename F>
void for_each_field(const ConversationVm& v, F&& f) {
  for_each_conversation_field(v, f);
}

template <typename F>
void for_each_field(const ConversationRowRef& v, F&& f) {
  for_each_conversation_field(v, f);
}

template <typename F>
void for_each_field(const MessageVm& v, F&& f) {
  using namespace std::string_view_literals;
  f("id"sv, v.id);
  f("account_id"sv, v.account_id);
  f("conversation_id"sv, v.conversation_id);
  f("thread_id"sv, v.thread_id);
  f("subject"sv, v.subject);
  f("from_identity_id"sv, v.from_identity_id);
  f("date"sv, v.date);
  f("outgoing"sv, v.outgoing);
  f("snippet"sv, v.snippet);
  f("flags"sv, v.flags);
  f("has_attachments"sv, v.has_attachments);
  f("body_loaded"sv, v.body_loaded);
  f("in_spam_trash"sv, v.in_spam_trash);
  f("is_draft"sv, v.is_draft);
  f("folder_id"sv, v.folder_id);
  f("folder_special_use"sv, v.folder_special_use);
}

template <typename F>
void for_each_field(const IdentityVm& v, F&& f) {
  using namespace std::string_view_literals;
  f("id"sv, v.id);
  f("name"sv, v.name);
  f("primary_address"sv, v.primary_address);
  f("addresses"sv, v.addresses);
  f("is_self"sv, v.is_self);
  f("avatar_color"sv, v.avatar_color);
  f("message_count"sv, v.message_count);
  f("only_spam"sv, v.only_spam);
}

}  // namespace ostrakon::viewmodel
