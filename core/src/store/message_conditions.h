// SQL conditions on message rows (alias `m`) that the store's counts of
// unread and flagged mail, its picks of a conversation's latest message and
// its other tests of where mail lies share, so that each tests a row as the
// others do.
#pragma once

#include <string_view>

#include "model/enums.h"

// Trash and junk, as the list of `special_use IN …`: the mail the person put
// out of sight, which gives a conversation no latest message, no message to
// show or fetch ahead, and no way back to return to. A macro, so that
// statements written as one literal can take it in.
#define OSTRAKON_TRASH_OR_JUNK "('junk','trash')"

namespace ostrakon::store {

// The same test on a folder's special use.
constexpr bool is_trash_or_junk(SpecialUse use) {
  return use == SpecialUse::Trash || use == SpecialUse::Junk;
}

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
    "m.folder_id NOT IN (SELECT f.id FROM folders f WHERE f.special_use IN " OSTRAKON_TRASH_OR_JUNK
    ")";

// The conversation's order of messages, oldest first.
inline constexpr std::string_view kOldestFirst = "COALESCE(m.date, m.internaldate, 0), m.seq";

}  // namespace ostrakon::store
