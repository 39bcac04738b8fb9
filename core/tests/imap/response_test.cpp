/*
 * Tests the two stages that IMAP server bytes pass through. `Framer::scan` is given the bytes
 * buffered so far and returns the length of a response once it is complete, stepping over
 * literals; `parse_response` then turns one such response into a `Response` with its tag, word,
 * code and values. The tests also pin the limits on literal size, nesting depth and number of
 * values, and check that parsed texts do not depend on the input buffer.
 */
#include <gtest/gtest.h>

#include "imap/response.h"

namespace ostrakon::imap {
namespace {

// Feeds a buffer to the framer in pieces of `step` bytes and returns the
// lengths of the responses it delimits.
std::vector<size_t> frame_all(std::string_view bytes, size_t step) {
  // `start` is where the current response begins and `have` is how much has arrived, so the framer
  // sees the same response again as a longer and longer view until it is complete.
  std::vector<size_t> out;
  Framer f;
  size_t start = 0, have = 0;
  while (start < bytes.size()) {
    have = std::min(bytes.size(), have + step);
    // One piece can complete several responses, so scanning goes on until no length comes back or
    // the arrived bytes are used up.
    while (auto n = f.scan(bytes.substr(start, have - start))) {
      out.push_back(*n);
      start += *n;
      if (start >= have) break;
    }
    // With the whole input delivered `have` cannot grow any more, so a tail that still does not
    // frame must end the loop or it would spin forever.
    if (have == bytes.size() && start < bytes.size()) {
      if (!f.scan(bytes.substr(start))) break;
    }
  }
  return out;
}

TEST(Framer, LiteralsHoldLineEndsAndFakeResponses) {
  // The literal carries lines that look like responses: they are data.
  const std::string body = "* 3 EXPUNGE\r\nA0002 OK done\r\n{5}\r\n";
  const std::string first = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" +
                            body + " FLAGS (\\Seen))\r\n";
  const std::string stream = first + "A0001 OK FETCH done\r\n";
  // Step 1 splits each CRLF and the literal's announcement across calls, while 1000 exceeds the
  // whole stream and delivers both responses in one view.
  for (size_t step : {1, 3, 17, 1000}) {
    auto lens = frame_all(stream, step);
    ASSERT_EQ(lens.size(), 2u) << step;
    EXPECT_EQ(lens[0], first.size());
  }
  Response r = parse_response(first);
  EXPECT_EQ(r.word, "FETCH");
  ASSERT_NE(fetch_item(r, "BODY[]"), nullptr);
  EXPECT_EQ(fetch_item(r, "body[]")->text(), body);
  EXPECT_EQ(fetch_item(r, "FLAGS")->at(0).text(), "\\Seen");
}

// The refusal comes from the announced length alone, before a byte of the literal has arrived.
// Each case has its own framer, so nothing left by a refused scan reaches the next one.
TEST(Framer, CapsRefuseOversizedAnnouncementsWithoutReserving) {
  Framer f;
  EXPECT_THROW(f.scan("* 1 FETCH (BODY[] {99999999999999}\r\n"), ParseError);
  Framer g;
  EXPECT_THROW(g.scan("* 1 FETCH (BODY[] {" + std::to_string(kMaxLiteralBytes + 1) + "}\r\n"),
               ParseError);
  // A continuation's text ending in braces is not a literal.
  Framer h;
  EXPECT_EQ(h.scan("+ go {5}\r\n"), 10u);
}

// The tag keeps its case while the status word is raised to capitals: `a7 no` gives "a7" and "NO".
// A bare LF also ends a line, and fields that a response lacks stay empty or 0.
TEST(Parser, ClassifiesResponses) {
  struct Case {
    const char* bytes;
    Response::Kind kind;
    const char* tag;
    const char* word;
    uint64_t number;
    const char* code;
    const char* code_arg;
    const char* text;
  } cases[] = {
      {"A0001 OK [READ-WRITE] SELECT completed\r\n", Response::Kind::Tagged, "A0001", "OK", 0,
       "READ-WRITE", "", "SELECT completed"},
      {"a7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n", Response::Kind::Tagged, "a7",
       "NO", 0, "AUTHENTICATIONFAILED", "", "Authentication failed."},
      {"* OK [UIDNEXT 42] Predicted next UID\r\n", Response::Kind::Untagged, "", "OK", 0, "UIDNEXT",
       "42", "Predicted next UID"},
      {"* OK [PERMANENTFLAGS (\\Seen \\*)] Flags permitted.\r\n", Response::Kind::Untagged, "",
       "OK", 0, "PERMANENTFLAGS", "(\\Seen \\*)", "Flags permitted."},
      {"* 17 EXISTS\r\n", Response::Kind::Untagged, "", "EXISTS", 17, "", "", ""},
      {"* BYE going away\r\n", Response::Kind::Untagged, "", "BYE", 0, "", "", "going away"},
      {"+ idling\r\n", Response::Kind::Continuation, "", "", 0, "", "", "idling"},
      {"+\r\n", Response::Kind::Continuation, "", "", 0, "", "", ""},
      {"* OK Still here\n", Response::Kind::Untagged, "", "OK", 0, "", "", "Still here"},
  };
  for (const auto& c : cases) {
    Response r = parse_response(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << c.bytes;
    EXPECT_EQ(r.tag, c.tag) << c.bytes;
    EXPECT_EQ(r.word, c.word) << c.bytes;
    EXPECT_EQ(r.number, c.number) << c.bytes;
    EXPECT_EQ(r.code, c.code) << c.bytes;
    EXPECT_EQ(r.code_arg, c.code_arg) << c.bytes;
    EXPECT_EQ(r.text, c.text) << c.bytes;
  }
  EXPECT_EQ(parse_response("* OK [UIDNEXT 42] x\r\n").code_number("UIDNEXT"), 42u);
  // 18446744073709551615 is the largest `uint64_t`, so the code number has to be read at full
  // 64-bit width.
  EXPECT_EQ(parse_response("* OK [HIGHESTMODSEQ 18446744073709551615] x\r\n")
                .code_number("HIGHESTMODSEQ"),
            18446744073709551615ull);
  EXPECT_EQ(parse_response("A1 NO [TRYCREATE] no such\r\n").status_text(), "[TRYCREATE] no such");
}

TEST(Parser, ReadsValues) {
  // The mailbox arrives as a literal of exactly ten bytes, "Sent Items", and reads through
  // `text()` just like the quoted "/" before it.
  Response list = parse_response("* LIST (\\HasNoChildren \\Sent) \"/\" {10}\r\nSent Items\r\n");
  ASSERT_EQ(list.values.size(), 3u);
  EXPECT_EQ(list.values[0].items().size(), 2u);
  EXPECT_EQ(list.values[1].text(), "/");
  EXPECT_EQ(list.values[2].text(), "Sent Items");

  Response q = parse_response("* LIST () NIL \"a \\\"b\\\\c\"\r\n");
  EXPECT_TRUE(q.values[1].is_nil());
  EXPECT_EQ(q.values[2].text(), "a \"b\\c");

  // A mailbox name made of digits arrives unquoted and looks like a number; `as_string` still
  // gives it back as text.
  Response num = parse_response("* LIST () \"/\" 2024\r\n");
  EXPECT_EQ(num.values[2].as_string(), "2024");

  // A section name may hold spaces, parentheses and a `<0>` origin, so the item name cannot simply
  // end at the first space or parenthesis.
  Response f = parse_response(
      "* 3 FETCH (UID 9 MODSEQ (77) BODY[HEADER.FIELDS (REFERENCES)] {3}\r\nabc "
      "BODY[1.2]<0> \"x\" FLAGS ())\r\n");
  EXPECT_EQ(f.number, 3u);
  EXPECT_EQ(fetch_item(f, "UID")->number(), 9u);
  EXPECT_EQ(fetch_item(f, "MODSEQ")->at(0).number(), 77u);
  EXPECT_EQ(fetch_item(f, "BODY[HEADER.FIELDS (REFERENCES)]")->text(), "abc");
  EXPECT_EQ(fetch_item(f, "BODY[1.2]<0>")->text(), "x");
  EXPECT_TRUE(fetch_item(f, "FLAGS")->items().empty());
  EXPECT_EQ(fetch_item(f, "ENVELOPE"), nullptr);

  // Plain SEARCH numbers are gathered in `numbers`, and the parenthesised MODSEQ list is left in
  // `values`. A number too large for 32 bits or with a letter attached fails the whole response.
  Response s = parse_response("* SEARCH 4 9 18 (MODSEQ 5)\r\n");
  EXPECT_EQ(s.numbers, (std::vector<uint32_t>{4, 9, 18}));
  ASSERT_EQ(s.values.size(), 1u);
  EXPECT_EQ(s.values[0].at(1).number(), 5u);
  EXPECT_THROW(parse_response("* SEARCH 4 99999999999\r\n"), ParseError);
  EXPECT_THROW(parse_response("* SEARCH 4x\r\n"), ParseError);
}

TEST(Parser, DeepNestingIsSkippedAndTheRestStillRead) {
  std::string deep(200, '(');
  // The quoted ")" and the literal "((" are data. A skipper that counted them as nesting would
  // lose the balance of 200 opening and 200 closing parentheses and misread UID and FLAGS.
  deep += "\"a)\" {2}\r\n((";
  deep += std::string(200, ')');
  Response r = parse_response("* 1 FETCH (BODYSTRUCTURE " + deep + " UID 5 FLAGS (\\Seen))\r\n");
  EXPECT_EQ(fetch_item(r, "UID")->number(), 5u);
  EXPECT_EQ(fetch_item(r, "FLAGS")->at(0).text(), "\\Seen");
  // The kept levels end in a skipped marker.
  const Value* v = fetch_item(r, "BODYSTRUCTURE");
  int depth = 0;
  while (v->is_list()) {
    v = &v->at(0);
    ++depth;
  }
  EXPECT_EQ(v->type, Value::Type::Skipped);
  EXPECT_EQ(depth, kMaxNesting - 1);  // the FETCH list is the first level
}

TEST(Parser, MalformedResponsesThrow) {
  // In order: a tagged FETCH, an unclosed list, an unclosed quote, a literal shorter than
  // announced, an unclosed section bracket, a missing word and a surplus parenthesis.
  for (const char* bad : {"A1 FETCH (UID 1)\r\n", "* 1 FETCH (UID 1\r\n",
                          "* LIST () \"/\" \"abc\r\n", "* 1 FETCH (BODY[] {10}\r\nabc)\r\n",
                          "* 1 FETCH (X BODY[1)\r\n", "*\r\n", "* 2 FETCH (A))\r\n"}) {
    EXPECT_THROW(parse_response(bad), ParseError) << bad;
  }
}

// What one response may cost: values are bounded in number, so a huge line
// of tiny values fails instead of costing many times its size, while the
// largest real answers still parse.
TEST(Parser, ValuesPerResponseAreBounded) {
  std::string flags = "* 1 FETCH (UID 4 FLAGS (";
  while (flags.size() < (8u << 20)) flags += "a ";
  flags += "))\r\n";
  EXPECT_THROW(parse_response(flags), TooManyValues);

  // A 10,000-part body structure.
  std::string parts = "* 1 FETCH (UID 4 BODYSTRUCTURE (";
  for (int i = 0; i < 10000; ++i) {
    // One part is a list of 12 items plus the two strings inside its charset list, 15 values with
    // the list itself, so the structure needs about 150,000 values and must stay under the limit.
    parts += "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)";
  }
  parts += " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL))\r\n";
  Response body = parse_response(parts);
  // 10,000 parts are followed by "mixed", the boundary list and three NILs, which makes 10,005
  // items.
  EXPECT_EQ(fetch_item(body, "BODYSTRUCTURE")->items().size(), 10005u);
  EXPECT_EQ(fetch_item(body, "BODYSTRUCTURE")->at(9999).at(6).number(), 10u);

  // An 8 MB UID SEARCH answer.
  std::string search = "* SEARCH";
  uint32_t count = 0;
  // The UIDs are odd, so none are adjacent and the last is 2 * count - 1: after 1, 3, 5 the count
  // is 3 and the last is 5.
  for (uint32_t u = 1; search.size() < (8u << 20); u += 2, ++count) {
    search += ' ';
    search += std::to_string(u);
  }
  search += "\r\n";
  Response found = parse_response(search);
  EXPECT_EQ(found.numbers.size(), count);
  EXPECT_EQ(found.numbers.back(), 2 * count - 1);
}

// Texts outlive the bytes they were parsed from, and a moved response keeps
// them.
TEST(Parser, ValuesBelongToTheirResponse) {
  const std::string big(100000, 'x');
  std::string bytes =
      "* 1 FETCH (UID 4 BODY[] {100000}\r\n" + big + " X \"q\\\"uoted\" Y {3}\r\nabc)\r\n";
  Response r = parse_response(std::string(bytes));
  // The parser was given a temporary copy that is already gone, and the original is overwritten
  // too, so a text that still pointed into the input would show up below.
  bytes.assign(bytes.size(), '#');
  Response moved = std::move(r);
  EXPECT_EQ(fetch_item(moved, "X")->text(), "q\"uoted");
  EXPECT_EQ(fetch_item(moved, "Y")->text(), "abc");
  const Value* body = fetch_item(moved, "BODY[]");
  EXPECT_EQ(moved.take_text(*body), big);
}

}  // namespace
}  // namespace ostrakon::imap
