// SQL conditions on message rows (alias `m`) that the store's counts of
// unread and flagged mail, and its picks of a conversation's latest message,
// share, so that each count tests a row as the others do.
#pragma once

#include <string_view>

namespace ostrakon::store {

// Plain text tests on the flags column, as every count of unread and
// flagged mail in the store makes them.
inline constexpr std::string_view kUnread =
    "m.flags_json NOT LIKE '%\"seen\"%' AND m.flags_json NOT LIKE '%\"draft\"%'";
inline constexpr std::string_view kFlagged = "m.flags_json LIKE '%\"flagged\"%'";
inline constexpr std::string_view kHidden = "('junk','trash','archive')";

// A message's place in its conversation's order when it is an integer,
// else NULL; and whether it lies outside junk and trash, as the latest
// message is picked.
inline constexpr std::string_view kIntegerOrder =
    "iif(typeof(COALESCE(m.date, m.internaldate, 0)) = 'integer', "
    "COALESCE(m.date, m.internaldate, 0), NULL)";
inline constexpr std::string_view kVisible =
    "m.folder_id NOT IN (SELECT f.id FROM folders f WHERE f.special_use IN ('junk','trash'))";

// The conversation's order of messages, oldest first.
inline constexpr std::string_view kOldestFirst = "COALESCE(m.date, m.internaldate, 0), m.seq";

}  // namespace ostrakon::store
