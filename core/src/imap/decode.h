// Values of the server's answers read into engine records: envelope
// addresses and whether a body structure shows an attachment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "imap/response.h"
#include "imap/transport.h"

namespace ostrakon::imap {

// One envelope address (name, route, mailbox, host); absent when the
// mailbox or the host is missing or empty, as for group markers.
std::optional<FetchedAddress> map_address(const Value& address);

// Whether a BODYSTRUCTURE shows an attachment: a part with disposition
// "attachment", or a non-text part with a name or a filename. A message/rfc822
// part is judged by its own fields, not by what it contains. A level the
// parser skipped counts as one that may hold an attachment.
bool has_attachments(const Value& body);

}  // namespace ostrakon::imap
