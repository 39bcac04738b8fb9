/*
 * Tests the text a client sends: quoted strings, mailbox names, UID sets and command tags, along
 * with the decoder for mailbox names received in modified UTF-7.
 */
#include <gtest/gtest.h>

#include "imap/utf7.h"
#include "imap/writer.h"

namespace ostrakon::imap {
namespace {

TEST(Writer, QuotesAndRefusesLineBreaksWithoutEchoingThem) {
  EXPECT_EQ(quote_string("pa\"ss\\word"), "\"pa\\\"ss\\\\word\"");
  EXPECT_EQ(quote_string(""), "\"\"");
  // Non-ASCII letters go out as raw UTF-8; just the quotes and backslashes are escaped.
  EXPECT_EQ(quote_mailbox("Входящие/\"x\""), "\"Входящие/\\\"x\\\"\"");
  for (const char* bad : {"secret\r\n", "se\ncret", "\rsecret"}) {
    try {
      quote_string(bad);
      ADD_FAILURE() << "accepted a line break";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
  }
}

// The input may be unsorted and hold duplicates: 5, 3, 4, 10, 3 is written as "3:5,10".
TEST(Writer, UidSets) {
  struct Case {
    std::vector<uint32_t> uids;
    const char* text;
  } cases[] = {
      {{5, 3, 4, 10, 3}, "3:5,10"},
      {{7}, "7"},
      {{1, 2, 4, 5, 6, 9}, "1:2,4:6,9"},
      {{}, ""},
      {{4294967295u, 4294967294u}, "4294967294:4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_uid_set(c.uids), c.text);
}

TEST(Writer, LongUidSetsSplitAtRunBoundaries) {
  std::vector<uint32_t> uids;
  // The 10,000 odd UIDs share no run and need over 54,000 characters, so a limit of 1000 forces
  // many pieces.
  for (uint32_t u = 1; u <= 20000; u += 2) uids.push_back(u);  // no runs at all
  auto pieces = split_uid_set(uids, 1000);
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(p.size(), 1000u);
    EXPECT_NE(p.back(), ',');
    joined += (joined.empty() ? "" : ",") + p;
  }
  // Rejoining the pieces with commas must give the unsplit text, which shows that no UID was lost
  // or repeated at a cut.
  EXPECT_EQ(joined, format_uid_set(uids));
  EXPECT_EQ(split_uid_set({3, 1, 2}), std::vector<std::string>{"1:3"});
  EXPECT_TRUE(split_uid_set({}).empty());
}

TEST(Writer, TagsCount) {
  Tagger t;
  EXPECT_EQ(t.next(), "A0001");
  EXPECT_EQ(t.next(), "A0002");
}

// U+1F600 lies above U+FFFF, so it is encoded as a UTF-16 surrogate pair that the decoder must
// join; half a pair is refused.
TEST(ModifiedUtf7, DecodesNamesAndRefusesBrokenOnes) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-", "Отправленные"},
      {"INBOX", "INBOX"},
      {"Tom &- Jerry", "Tom & Jerry"},
      {"&AKM-1", "£1"},
      {"&2D3eAA-", "\U0001F600"},
      {"&BB4", std::nullopt},       // unterminated
      {"&AGEAYgBj-", std::nullopt},  // encoded ASCII
      {"&2D0-", std::nullopt},      // lone surrogate
      {"Почта", std::nullopt},      // raw 8-bit
      {"&Jjo!-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_modified_utf7(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrakon::imap
