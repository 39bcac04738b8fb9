/*
 * Checks both directions of flag traffic: a FETCH response is reduced to a UID, its system flags
 * and a mod-sequence, and a flag list is written out as the text a STORE command carries. The UID
 * decides whether there is a result; flags and mod-sequence that are absent or unreadable fall
 * back to empty and 0.
 */
#include "imap/flag_change.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrakon::imap {
namespace {

TEST(FlagChange, ReadsUidFlagsAndModseqOfAFetch) {
  using enum Flag;
  // A mod-sequence of 0 stands for none given. UIDs are 32-bit, so 4294967295 is the largest
  // accepted and 4294967296 yields no change at all, instead of wrapping to 0. The mod-sequence
  // goes up to the largest 64-bit value. Items may come in either order.
  struct Case {
    const char* line;
    std::optional<FlagChange> change;
  } cases[] = {
      {"* 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged))", FlagChange{7, {Seen, Flagged}, 0}},
      {"* 1 FETCH (FLAGS (\\Answered) UID 7 MODSEQ (12))", FlagChange{7, {Answered}, 12}},
      {"* 1 FETCH (uid 7 flags (\\SEEN \\draft \\Deleted))",
       FlagChange{7, {Seen, Draft, Deleted}, 0}},
      {"* 1 FETCH (UID 4294967295 FLAGS ())", FlagChange{4294967295u, {}, 0}},
      // Keywords, \Recent and anything but an atom are not flags the engine keeps.
      {"* 1 FETCH (UID 7 FLAGS (\\Recent $Junk work \"\\\\Seen\" \\Seen))",
       FlagChange{7, {Seen}, 0}},
      {"* 1 FETCH (UID 7 FLAGS \\Seen)", FlagChange{7, {}, 0}},
      {"* 1 FETCH (UID 7)", FlagChange{7, {}, 0}},
      // A bare number is taken as the mod-sequence too; an empty or
      // non-numeric one reads as none.
      {"* 1 FETCH (UID 7 MODSEQ 12)", FlagChange{7, {}, 12}},
      {"* 1 FETCH (UID 7 MODSEQ ())", FlagChange{7, {}, 0}},
      {"* 1 FETCH (UID 7 MODSEQ (x))", FlagChange{7, {}, 0}},
      {"* 1 FETCH (UID 7 MODSEQ (18446744073709551615))", FlagChange{7, {}, 18446744073709551615u}},
      // The last UID given wins.
      {"* 1 FETCH (UID 7 UID 9)", FlagChange{9, {}, 0}},
      {"* 1 FETCH (FLAGS (\\Seen))", std::nullopt},
      {"* 1 FETCH (UID 4294967296 FLAGS (\\Seen))", std::nullopt},
      {"* 1 FETCH (UID \"7\" FLAGS (\\Seen))", std::nullopt},
      {"* 1 FETCH (UID (7))", std::nullopt},
      {"* 1 FETCH (UID NIL)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_flag_change(parse_response(std::string(c.line) + "\r\n")), c.change) << c.line;
  }
}

TEST(FlagChange, FlagListsAsStoreWritesThem) {
  using enum Flag;
  // The caller's order is kept, with one space between flags and no parentheses; an empty list
  // gives an empty string.
  struct Case {
    std::vector<Flag> flags;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{Seen}, "\\Seen"},
      {{Deleted, Seen, Answered}, "\\Deleted \\Seen \\Answered"},
      {{Flagged, Draft}, "\\Flagged \\Draft"},
  };
  for (const auto& c : cases) EXPECT_EQ(flags_text(c.flags), c.text);
}

}  // namespace
}  // namespace ostrakon::imap
