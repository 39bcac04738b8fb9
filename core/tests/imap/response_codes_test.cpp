/*
 * Feeds single status lines through `parse_response` and checks what two readers take from the
 * bracketed code: `moved_uids` pairs the two UID sets of COPYUID, and `appended_uid` reads the UID
 * of APPENDUID. A code that is missing, malformed or of the other kind gives an empty result, not
 * an exception.
 */
#include "imap/response_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrakon::imap {
namespace {

// Supplies the line end that the table rows leave out.
Response response(const std::string& line) { return parse_response(line + "\r\n"); }

// Pairs follow the written order: `3,1 20:21` sends 3 to 20 and 1 to 21, so sorting the first set
// would mispair them.
TEST(ResponseCodes, CopyuidPairsTheTwoSets) {
  using Moved = std::vector<MovedUid>;
  struct Case {
    const char* line;
    // Going over this count refuses the whole answer: `1:3 7:9` makes three pairs, so with 2 the
    // result is empty, not the first two pairs.
    size_t most;
    Moved moved;
  } cases[] = {
      {"A1 OK [COPYUID 38505 304,319:320 3956:3958] done",
       3,
       {{304, 3956}, {319, 3957}, {320, 3958}}},
      {"* OK [COPYUID 1 7 9] moved", 1, {{7, 9}}},
      {"A1 OK [copyuid 1 7 9] done", 1, {{7, 9}}},
      {"A1 OK [COPYUID 1 3,1 20:21] done", 2, {{3, 20}, {1, 21}}},
      {"A1 OK [COPYUID 1 1:3 7:9] done", 2, {}},
      {"A1 OK [COPYUID 1 1:2 5] done", 10, {}},
      {"A1 OK [COPYUID 1 5 1:2] done", 10, {}},
      {"A1 OK [COPYUID 1 7] done", 10, {}},
      {"A1 OK [COPYUID 7] done", 10, {}},
      {"A1 OK [COPYUID] done", 10, {}},
      {"A1 OK [COPYUID 1 7 9 10] done", 10, {}},
      {"A1 OK [COPYUID 1  7 9] done", 10, {}},
      {"A1 OK [COPYUID 1 7:* 9:10] done", 10, {}},
      {"A1 OK [COPYUID 1 0 9] done", 10, {}},
      {"A1 OK [COPYUID 1 1:4294967295 1:4294967295] done", 10, {}},
      {"A1 OK [APPENDUID 1 7] done", 10, {}},
      {"A1 OK done", 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(moved_uids(response(c.line), c.most), c.moved) << c.line;
}

// The UID is the second number and must be a single one from 1 to 4294967295; a range or a list is
// refused here even though COPYUID accepts both.
TEST(ResponseCodes, AppenduidNamesOneUid) {
  struct Case {
    const char* line;
    std::optional<uint32_t> uid;
  } cases[] = {
      {"A1 OK [APPENDUID 38505 3955] done", 3955},
      {"A1 OK [appenduid 1 5] done", 5},
      {"A1 OK [APPENDUID 1 4294967295] done", 4294967295u},
      {"A1 OK [APPENDUID 1 007] done", 7},
      {"A1 OK [APPENDUID 1 0] done", std::nullopt},
      {"A1 OK [APPENDUID 1 4294967296] done", std::nullopt},
      {"A1 OK [APPENDUID 1 3955:3956] done", std::nullopt},
      {"A1 OK [APPENDUID 1 3955,3957] done", std::nullopt},
      {"A1 OK [APPENDUID 1 -5] done", std::nullopt},
      {"A1 OK [APPENDUID 1 +5] done", std::nullopt},
      {"A1 OK [APPENDUID 1 5x] done", std::nullopt},
      {"A1 OK [APPENDUID 1 5 ] done", std::nullopt},
      {"A1 OK [APPENDUID 1 ] done", std::nullopt},
      {"A1 OK [APPENDUID 3955] done", std::nullopt},
      {"A1 OK [APPENDUID] done", std::nullopt},
      {"A1 OK [COPYUID 1 5 6] done", std::nullopt},
      {"A1 OK done", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(appended_uid(response(c.line)), c.uid) << c.line;
}

}  // namespace
}  // namespace ostrakon::imap
