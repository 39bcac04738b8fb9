// Header text from the raw bytes servers send: RFC 2047 encoded words, UTF-8,
// or raw 8-bit Cyrillic in windows-1251 or KOI8-R.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "imap/response.h"
#include "imap/transport.h"

namespace ostrakon::imap {

// Never fails: undecodable input still gives text (U+FFFD where needed).
std::string decode_word(std::string_view raw);

// One envelope address (name, route, mailbox, host); absent when the
// mailbox or the host is missing or empty, as for group markers.
std::optional<FetchedAddress> map_address(const Value& address);

// Whether a BODYSTRUCTURE shows an attachment: a part with disposition
// "attachment", or a non-text part with a name or a filename. A message/rfc822
// part is judged by its own fields, not by what it contains. A level the
// parser skipped counts as one that may hold an attachment.
bool has_attachments(const Value& body);

}  // namespace ostrakon::imap
