// The UID, flags and mod-sequence of a FETCH response, and the flag lists
// STORE and APPEND write. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imap/response.h"
#include "imap/transport.h"

namespace ostrakon::imap {

// The flags of one FETCH response; absent without UID.
std::optional<FlagChange> to_flag_change(const Response& fetch);

// The flags as a STORE or APPEND list holds them, space-separated, without
// the parentheses: "\Seen \Flagged".
std::string flags_text(const std::vector<Flag>& flags);

}  // namespace ostrakon::imap
