// Reading the UID sets servers send ("41,43:45", "3:*") in VANISHED
// responses and response codes. Pure functions; format_uid_set in writer.h
// writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrakon::imap {

// One range of a UID set, lo <= hi once resolved. A '*' end is kept as 0
// (no UID is 0) until the highest UID is known.
struct UidRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
  friend bool operator==(const UidRange&, const UidRange&) = default;
};

// The ranges of "41,43:45" in the set's order, each with its ends ordered
// ("5:3" gives 3..5); a range with a '*' end keeps its ends as written.
// Absent when the text is not a UID set: empty, an empty piece, a number
// that is 0, longer than ten digits or past 32 bits, or anything but digits,
// ':' and ','.
std::optional<std::vector<UidRange>> parse_uid_set(std::string_view text);

// The UIDs of a UID set in the set's order, each range ascending; none when
// it does not read, holds a '*' or names more than `most`.
std::vector<uint32_t> expand_uid_set(std::string_view text, size_t most);

// The UIDs of VANISHED ranges, each range ascending, cut below `uidnext`
// (no UID reaches it) with a '*' end standing for the highest UID, uidnext
// - 1 (none at UIDNEXT 1). While UIDNEXT is unknown (0) ranges are taken
// whole and those with a '*' dropped. Absent when they name more than `most`
// UIDs.
std::optional<std::vector<uint32_t>> vanished_uids(const std::vector<UidRange>& ranges,
                                                   uint32_t uidnext, size_t most);

}  // namespace ostrakon::imap
