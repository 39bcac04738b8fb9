// Raw RFC 5322 messages into the engine's records: bodies and numbered
// attachments (parse_message), the Subject and the envelope of a message.
// Nothing here fails: input the parser cannot read gives a fixed fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace ostrakon::mime {

struct ParsedAttachment {
  std::string part_id;  // "1", "2", … in walk order
  std::string mime_type;
  std::optional<std::string> filename;
  std::optional<std::string> content_id;  // without angle brackets
  int64_t size = 0;                        // bytes.size()
  bool is_inline = false;                  // has a Content-ID
  std::string bytes;                       // transfer encoding removed

  friend bool operator==(const ParsedAttachment&, const ParsedAttachment&) = default;
};

struct ParsedMessage {
  std::optional<std::string> text_plain;
  std::optional<std::string> text_html;
  std::vector<ParsedAttachment> attachments;
  std::string mime_structure_json;  // "{}", or empty when the input was not a message

  friend bool operator==(const ParsedMessage&, const ParsedMessage&) = default;
};

struct ParsedEnvelope {
  std::optional<int64_t> date;  // whole seconds × 1000
  std::vector<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::optional<std::string> subject;
  std::optional<std::string> message_id;   // in angle brackets
  std::optional<std::string> in_reply_to;  // the first id, in angle brackets
  std::vector<std::string> references;     // each in angle brackets

  friend bool operator==(const ParsedEnvelope&, const ParsedEnvelope&) = default;
};

ParsedMessage parse_message(std::string_view raw);
std::optional<std::string> parse_subject(std::string_view raw);
ParsedEnvelope parse_envelope(std::string_view raw);

// A message id in angle brackets: trimmed, and wrapped unless it already is.
std::string in_angles(std::string_view id);

}  // namespace ostrakon::mime
