// Outgoing messages as RFC 5322 bytes: the draft records, the MIME writer and
// the Message-ID helpers. The writer is our own because the exact header forms
// peers see (quoted display names, fixed header order) are not GMime's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::compose {

struct ComposeAddress {
  std::string address;
  std::optional<std::string> name;

  friend bool operator==(const ComposeAddress&, const ComposeAddress&) = default;
};

struct ComposeAttachment {
  std::string filename;
  std::string mime_type;  // type/subtype, written as given
  std::string bytes;      // decoded content

  friend bool operator==(const ComposeAttachment&, const ComposeAttachment&) = default;
};

struct ComposeDraft {
  ComposeAddress from;
  std::vector<ComposeAddress> to;
  std::vector<ComposeAddress> cc;
  std::string subject;
  std::string text_body;
  std::optional<std::string> html_body;
  std::vector<ComposeAttachment> attachments;
  std::optional<std::string> in_reply_to;  // with or without angle brackets
  std::vector<std::string> references;     // oldest first
  std::string message_id;
  int64_t date = 0;  // seconds since the Unix epoch
};

// The whole message. Throws CoreError (invalid argument, "mime build: …")
// only when writing fails, which in memory it does not in practice.
std::string build_mime(const ComposeDraft& draft);

// "<ULID@domain>" with the domain after the address's last at sign
// ("localhost" when there is none).
std::string generate_message_id(std::string_view from_address);

// Trims Unicode white space, then every leading '<' and every trailing '>'.
std::string strip_id_brackets(std::string_view id);

}  // namespace ostrakon::compose
