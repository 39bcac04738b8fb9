// Reading the UIDPLUS response codes by which a server names the UIDs it
// gave moved and appended messages. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "imap/response.h"
#include "imap/transport.h"

namespace ostrakon::imap {

// "[COPYUID 38505 304,319:320 3956:3958]": each source UID with the one the
// destination gave it, the two sets in the same order. None when the code
// is missing, does not read, holds a '*', pairs sets of different sizes or
// names more than `most` UIDs (the number moved).
std::vector<MovedUid> moved_uids(const Response& r, size_t most);

// "[APPENDUID 38505 3955]": the UID the appended message was given; absent
// without the code or with anything but one UID after the UIDVALIDITY.
std::optional<uint32_t> appended_uid(const Response& done);

}  // namespace ostrakon::imap
