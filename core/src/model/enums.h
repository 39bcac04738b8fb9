// The engine's enumerations with their fixed text forms, as stored in the
// database and written in JSON. Reading compares the whole text exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/quote.h"

namespace ostrakon {

enum class Security : uint8_t { Tls, StartTls, None };
enum class SpecialUse : uint8_t { Inbox, Sent, Drafts, Trash, Junk, Archive, None };
enum class ActionType : uint8_t {
  MarkSeen,
  MarkUnseen,
  Flag,
  Unflag,
  Move,
  Copy,
  Delete,
  AppendDraft,
  Send,
  Expunge
};
enum class ActionStatus : uint8_t { Pending, InFlight, Done, Failed };
enum class AccountState : uint8_t { Ok, Syncing, Offline, Attention };
enum class BodyState : uint8_t { None, Headers, Full };
enum class SyncStrategy : uint8_t { Qresync, Condstore, Full };
enum class Flag : uint8_t { Seen, Flagged, Answered, Draft, Deleted };

// Text forms and the name used in diagnostics ("invalid SpecialUse value …").
template <typename E>
struct EnumTexts;

template <>
struct EnumTexts<Security> {
  static constexpr std::string_view name = "Security";
  static constexpr std::array<std::string_view, 3> texts{"tls", "start_tls", "none"};
};
template <>
struct EnumTexts<SpecialUse> {
  static constexpr std::string_view name = "SpecialUse";
  static constexpr std::array<std::string_view, 7> texts{"inbox", "sent",    "drafts", "trash",
                                                         "junk",  "archive", "none"};
  // Enumerator names, also the diagnostic text of a value.
  static constexpr std::array<std::string_view, 7> names{"Inbox", "Sent",    "Drafts", "Trash",
                                                         "Junk",  "Archive", "None"};
};
template <>
struct EnumTexts<ActionType> {
  static constexpr std::string_view name = "ActionType";
  static constexpr std::array<std::string_view, 10> texts{
      "mark_seen", "mark_unseen", "flag",         "unflag", "move",
      "copy",      "delete",      "append_draft", "send",   "expunge"};
};
template <>
struct EnumTexts<ActionStatus> {
  static constexpr std::string_view name = "ActionStatus";
  static constexpr std::array<std::string_view, 4> texts{"pending", "in_flight", "done", "failed"};
};
template <>
struct EnumTexts<AccountState> {
  static constexpr std::string_view name = "AccountState";
  static constexpr std::array<std::string_view, 4> texts{"ok", "syncing", "offline", "attention"};
};
template <>
struct EnumTexts<BodyState> {
  static constexpr std::string_view name = "BodyState";
  static constexpr std::array<std::string_view, 3> texts{"none", "headers", "full"};
};
template <>
struct EnumTexts<SyncStrategy> {
  static constexpr std::string_view name = "SyncStrategy";
  static constexpr std::array<std::string_view, 3> texts{"qresync", "condstore", "full"};
  static constexpr std::array<std::string_view, 3> names{"Qresync", "Condstore", "Full"};
};
template <>
struct EnumTexts<Flag> {
  static constexpr std::string_view name = "Flag";
  static constexpr std::array<std::string_view, 5> texts{"seen", "flagged", "answered", "draft",
                                                         "deleted"};
};

template <typename E>
constexpr std::string_view to_text(E value) {
  return EnumTexts<E>::texts[static_cast<size_t>(value)];
}

// The enumerator whose text form is exactly `text`, or absent.
template <typename E>
constexpr std::optional<E> from_text(std::string_view text) {
  const auto& texts = EnumTexts<E>::texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

inline std::optional<ActionType> action_type_from_db(std::string_view text) {
  return from_text<ActionType>(text);
}
inline std::optional<SpecialUse> special_use_from_db(std::string_view text) {
  return from_text<SpecialUse>(text);
}

// Reads an enumeration stored in a database column; any other text throws
// CoreError::Database with `invalid <Enum> value "<text>"`.
template <typename E>
E enum_from_column(std::string_view text);

// Text in double quotes with escapes (text/quote.h).
using text::debug_quote;

// The "unknown variant `x`, expected one of `a`, `b`, …" text of the JSON layer.
template <typename E>
std::string unknown_variant_text(std::string_view text) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on
  // "literal" + std::string&& once inlined at -O3.
  std::string out = "unknown variant `";
  out.append(text).append("`, expected one of ");
  const auto& texts = EnumTexts<E>::texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out.append("`").append(texts[i]).append("`");
  }
  return out;
}

[[noreturn]] void throw_invalid_enum_column(std::string_view enum_name, std::string_view text);

template <typename E>
E enum_from_column(std::string_view text) {
  if (auto v = from_text<E>(text)) return *v;
  throw_invalid_enum_column(EnumTexts<E>::name, text);
}

}  // namespace ostrakon
