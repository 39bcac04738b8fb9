// Mailbox names in IMAP's modified UTF-7 (RFC 3501 §5.1.3), decoded for
// display: "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-" reads "Отправленные".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrakon::imap {

// UTF-8 text of a modified UTF-7 name; absent when it is not well formed
// (the caller then shows the raw name).
std::optional<std::string> decode_modified_utf7(std::string_view name);

}  // namespace ostrakon::imap
