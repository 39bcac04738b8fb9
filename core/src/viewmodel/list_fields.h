// The fields of the list records in the order their JSON objects hold
// them, each named once: the tree writer (to_json) and the direct writer
// (list_json.cpp) both walk these lists, so a field added here reaches both.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "viewmodel/list_json.h"
#include "viewmodel/view_models.h"

namespace ostrakon::viewmodel {

// A key's name as a template argument.
template <std::size_t N>
struct KeyName {
  char text[N];
  consteval KeyName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// A field's key, in both the forms the writers take, made when compiling.
template <KeyName key>
struct Key {
  static constexpr std::size_t kSize = sizeof key.text - 1;
  static constexpr std::array<char, kSize + 4> kJson = [] {
    std::array<char, kSize + 4> a{};
    a[0] = ',';
    a[1] = '"';
    for (std::size_t i = 0; i < kSize; ++i) a[2 + i] = key.text[i];
    a[kSize + 2] = '"';
    a[kSize + 3] = ':';
    return a;
  }();
  // The bare name.
  static constexpr std::string_view name{key.text, kSize};
  // The name in quotes with the comma before it and the colon after it:
  // what the direct writer puts before the value.
  static constexpr std::string_view json{kJson.data(), kJson.size()};
};

// Calls `f(key, value)`, with a Key, for each field of a conversation row, a
// ConversationVm or the ConversationRowRef written straight from the store,
// whose members bear the same names.
// The walks are always inlined: a writer's state (its write pointer) then
// stays in registers instead of going through memory at every field.
template <typename Row, typename F>
[[gnu::always_inline]] inline void for_each_conversation_field(const Row& v, F&& f) {
  f(Key<"id">{}, v.id);
  f(Key<"identity_id">{}, v.identity_id);
  f(Key<"name">{}, v.name);
  f(Key<"primary_address">{}, v.primary_address);
  f(Key<"avatar_color">{}, v.avatar_color);
  f(Key<"participants_extra">{}, v.participants_extra);
  f(Key<"is_mailing_list">{}, v.is_mailing_list);
  f(Key<"last_message_at">{}, v.last_message_at);
  f(Key<"snippet">{}, v.snippet);
  f(Key<"unread">{}, v.unread);
  f(Key<"pinned">{}, v.pinned);
  f(Key<"muted">{}, v.muted);
  f(Key<"flagged">{}, v.flagged);
  f(Key<"has_attachments">{}, v.has_attachments);
  f(Key<"allow_remote_images">{}, v.allow_remote_images);
}

template <typename F>
[[gnu::always_inline]] inline void for_each_field(const ConversationVm& v, F&& f) {
  for_each_conversation_field(v, f);
}

template <typename F>
[[gnu::always_inline]] inline void for_each_field(const ConversationRowRef& v, F&& f) {
  for_each_conversation_field(v, f);
}

template <typename F>
[[gnu::always_inline]] inline void for_each_field(const MessageVm& v, F&& f) {
  f(Key<"id">{}, v.id);
  f(Key<"account_id">{}, v.account_id);
  f(Key<"conversation_id">{}, v.conversation_id);
  f(Key<"thread_id">{}, v.thread_id);
  f(Key<"subject">{}, v.subject);
  f(Key<"from_identity_id">{}, v.from_identity_id);
  f(Key<"date">{}, v.date);
  f(Key<"outgoing">{}, v.outgoing);
  f(Key<"snippet">{}, v.snippet);
  f(Key<"flags">{}, v.flags);
  f(Key<"has_attachments">{}, v.has_attachments);
  f(Key<"body_loaded">{}, v.body_loaded);
  f(Key<"in_spam_trash">{}, v.in_spam_trash);
  f(Key<"is_draft">{}, v.is_draft);
  f(Key<"folder_id">{}, v.folder_id);
  f(Key<"folder_special_use">{}, v.folder_special_use);
  f(Key<"send_state">{}, v.send_state);
  f(Key<"send_action_id">{}, v.send_action_id);
}

template <typename F>
[[gnu::always_inline]] inline void for_each_field(const IdentityVm& v, F&& f) {
  f(Key<"id">{}, v.id);
  f(Key<"name">{}, v.name);
  f(Key<"primary_address">{}, v.primary_address);
  f(Key<"addresses">{}, v.addresses);
  f(Key<"is_self">{}, v.is_self);
  f(Key<"avatar_color">{}, v.avatar_color);
  f(Key<"message_count">{}, v.message_count);
  f(Key<"only_spam">{}, v.only_spam);
}

}  // namespace ostrakon::viewmodel
