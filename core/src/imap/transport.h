// What the IMAP client hands the rest of the engine: the records one FETCH
// response becomes, and the spellings of the five system flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"

namespace ostrakon::imap {

// One mailbox of an envelope address list.
struct FetchedAddress {
  std::string email;  // mailbox "@" host, as the server sent them
  std::optional<std::string> name;

  friend bool operator==(const FetchedAddress&, const FetchedAddress&) = default;
};

// What one FETCH response says about one message.
struct FetchedEnvelope {
  uint32_t uid = 0;
  std::vector<Flag> flags;
  std::optional<uint64_t> modseq;
  std::optional<int64_t> date;          // milliseconds since the epoch
  std::optional<int64_t> internaldate;  // milliseconds since the epoch
  std::optional<int64_t> size;
  std::vector<FetchedAddress> from;
  std::vector<FetchedAddress> to;
  std::vector<FetchedAddress> cc;
  std::vector<FetchedAddress> reply_to;
  std::vector<std::string> references;  // each with its angle brackets
  std::optional<std::string> subject;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  bool has_attachments = false;

  friend bool operator==(const FetchedEnvelope&, const FetchedEnvelope&) = default;
};

// The system flag a Flag is written as towards the server.
constexpr std::string_view flag_to_imap(Flag f) {
  switch (f) {
    case Flag::Seen:
      return "\\Seen";
    case Flag::Flagged:
      return "\\Flagged";
    case Flag::Answered:
      return "\\Answered";
    case Flag::Draft:
      return "\\Draft";
    case Flag::Deleted:
      return "\\Deleted";
  }
  return "\\Seen";
}

// The Flag of a server flag; none for \Recent, "\*" and every keyword. IMAP
// flag names are case-insensitive, so "\SEEN" is \Seen.
constexpr std::optional<Flag> flag_from_imap(std::string_view text) {
  constexpr Flag kAll[] = {Flag::Seen, Flag::Flagged, Flag::Answered, Flag::Draft, Flag::Deleted};
  for (const Flag f : kAll) {
    const std::string_view spelling = flag_to_imap(f);
    if (spelling.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) {
      char a = text[i], b = spelling[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
      same = a == b;
    }
    if (same) return f;
  }
  return std::nullopt;
}

// A FLAGS list mapped to Flags in the server's order, unknown flags dropped.
template <typename Range>
std::vector<Flag> flags_from_imap(const Range& server_flags) {
  std::vector<Flag> out;
  for (const auto& text : server_flags) {
    if (auto f = flag_from_imap(std::string_view(text))) out.push_back(*f);
  }
  return out;
}

}  // namespace ostrakon::imap
