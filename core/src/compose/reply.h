// Reply, reply-all and forward contexts computed from a stored message: who
// the answer goes to, its subject, threading ids and the starting text, and
// which of the account's aliases the answer is sent from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/self_set.h"
#include "json/strict.h"
#include "model/enums.h"
#include "model/types.h"

namespace ostrakon::compose {

enum class ReplyMode : uint8_t { Reply, ReplyAll, Forward };

}  // namespace ostrakon::compose

namespace ostrakon {
template <>
struct EnumTexts<compose::ReplyMode> {
  static constexpr std::string_view name = "ReplyMode";
  static constexpr std::array<std::string_view, 3> texts{"reply", "reply_all", "forward"};
};
}  // namespace ostrakon

namespace ostrakon::compose {

struct ReplyContext {
  std::vector<Address> to;
  std::vector<Address> cc;
  std::string subject;
  std::optional<std::string> in_reply_to;  // as stored, with its brackets
  std::vector<std::string> references;
  std::string quoted_text;

  friend bool operator==(const ReplyContext&, const ReplyContext&) = default;
};

// The command argument: "reply", "reply_all" or "forward" (or the one-key
// object form); anything else throws json::Error naming the three.
ReplyMode reply_mode_from_json(const json::Value& v);

// `own` holds the user's canonical addresses; `text` is what the quote is
// made of. Never fails.
ReplyContext build_reply(const Message& source, ReplyMode mode, const identity::SelfSet& own,
                         std::string_view text);
// The same quoting the stored snippet, for a message whose body cannot be had.
ReplyContext build_reply(const Message& source, ReplyMode mode, const identity::SelfSet& own);

// What a reply or forward quotes: the stored plain part, else the HTML part
// turned into text, else (no body) the snippet. Carriage returns and the
// line breaks and blanks at the end are left out.
std::string quote_source(const Message& source, const std::optional<MessageBody>& body);

// `prefix` and a space in front of the subject, replacing at most one
// leading Re:/Fw:/Fwd: marker; a subject already carrying the prefix stays.
std::string with_prefix(std::string_view subject, std::string_view prefix);

// The alias (as stored in the account) the answer should be sent from, or
// none when the primary address is meant.
std::optional<std::string> reply_from_address(const Account& account, const Message& source);

}  // namespace ostrakon::compose
