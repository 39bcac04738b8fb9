/*
 * Feeds literal FETCH responses through the parser and checks what is read out of them: whether a
 * BODYSTRUCTURE holds an attachment, which ENVELOPE addresses survive, and how a whole response
 * becomes a FetchedEnvelope. The attachment tests share one helper that wraps a structure in a
 * response, so each case holds just the structure. The envelope tests keep their parsed Response
 * in a local variable for as long as they read from it.
 */
#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/decode.h"

namespace ostrakon::imap {
namespace {

// Values live as long as their response, so the structure is judged here.
bool attachments_of(const std::string& structure) {
  // The item is dereferenced unchecked because the line above it always names BODYSTRUCTURE; even
  // the NIL and empty-list cases must come back as a value, not as a missing item.
  Response r = parse_response("* 1 FETCH (BODYSTRUCTURE " + structure + ")\r\n");
  return has_attachments(*fetch_item(r, "BODYSTRUCTURE"));
}

TEST(HasAttachments, JudgesPartsByTheirOwnFields) {
  // A structure that opens with another list is a multipart, and one that opens with a string is a
  // single part. The rows pin down which field decides: a name makes an image or application part
  // an attachment but not a text part, while an attachment disposition does so even for text. With
  // neither, an application part does not count.
  struct Case {
    const char* structure;
    bool expected;
  } cases[] = {
      // multipart/alternative of text parts
      {"((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
       "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 9 1 NIL NIL NIL NIL) "
       "\"alternative\" (\"boundary\" \"b\") NIL NIL NIL)",
       false},
      // text part with disposition ATTACHMENT in upper case
      {"(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1 NIL (\"ATTACHMENT\" NIL) NIL NIL)", true},
      // a text part with a name is still text
      {"(\"text\" \"plain\" (\"name\" \"a.txt\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)", false},
      // image with a Content-Type name, inline
      {"(\"image\" \"png\" (\"NAME\" \"a.png\") NIL NIL \"base64\" 100 NIL (\"inline\" NIL) NIL "
       "NIL)",
       true},
      // application part with only a filename in its disposition
      {"(\"application\" \"pdf\" NIL NIL NIL \"base64\" 100 NIL (\"inline\" (\"FileName\" "
       "\"x.pdf\")) NIL NIL)",
       true},
      // application part without name or disposition
      {"(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 100)", false},
      // message/rfc822 whose inner message has an attachment: not descended into
      {"(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL "
       "NIL) "
       "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1)(\"application\" \"pdf\" (\"name\" "
       "\"a.pdf\") NIL NIL "
       "\"base64\" 10) \"mixed\") 10 NIL NIL NIL NIL)",
       false},
      // the same message/rfc822 as an attachment
      {"(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL "
       "NIL) "
       "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1) 10 NIL (\"attachment\" NIL) NIL NIL)",
       true},
      // nested multipart with the attachment deep inside
      {"(((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1)(\"image\" \"gif\" (\"name\" \"x\") NIL NIL "
       "\"base64\" 4) "
       "\"related\") \"mixed\")",
       true},
      {"NIL", false},
      {"()", false},
  };
  for (const auto& c : cases) EXPECT_EQ(attachments_of(c.structure), c.expected) << c.structure;
}

TEST(HasAttachments, ALevelTooDeepForTheParserMayHoldOne) {
  // The leaf carries no parentheses of its own, so the innermost level is the part itself with a
  // trailing "mixed", and each further level is a multipart around it. For example, nested(3,
  // image) gives one image part inside two multiparts.
  auto nested = [](int levels, const std::string& leaf) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "(";
    out += leaf;
    for (int i = 0; i < levels; ++i) out += " \"mixed\")";
    return out;
  };
  // The two leaves differ in whether they count as an attachment: the image has a name, the text
  // part has none. At depth 3 the answers therefore differ, while at depth 100 both must be true.
  const std::string image = "\"image\" \"png\" (\"name\" \"x\") NIL NIL \"base64\" 4";
  const std::string text = "\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1";
  struct Case {
    std::string structure;
    bool expected;
  } cases[] = {
      // Below the nesting cap the content is unknown: an attachment may be
      // there, whatever the leaf is.
      {nested(100, image), true},
      {nested(100, text), true},
      {nested(3, image), true},
      {nested(3, text), false},
  };
  for (const auto& c : cases) EXPECT_EQ(attachments_of(c.structure), c.expected) << c.structure;
}

TEST(MapAddress, DropsGroupMarkersAndIncompleteAddresses) {
  // The From list is the third ENVELOPE field, after date and subject. Of its five entries, the
  // one with a mailbox but no host opens a group, the all-NIL one closes it, and the last has an
  // empty host, so two real addresses remain. The first name is an encoded word that must come out
  // decoded.
  Response r = parse_response(
      "* 1 FETCH (UID 5 ENVELOPE (NIL NIL ((\"=?utf-8?B?0JjQstCw0L0=?=\" NIL \"ivan\" "
      "\"example.org\")"
      "(NIL NIL \"team\" NIL)(\"\" NIL \"Ann\" \"Ex.ORG\")(NIL NIL NIL NIL)(NIL NIL \"x\" \"\"))"
      " NIL NIL NIL NIL NIL NIL NIL))\r\n");
  auto env = to_fetched_envelope(r);
  ASSERT_TRUE(env);
  ASSERT_EQ(env->from.size(), 2u);
  EXPECT_EQ(env->from[0], (FetchedAddress{"ivan@example.org", "Иван"}));
  // An empty name stays empty; case is kept.
  EXPECT_EQ(env->from[1], (FetchedAddress{"Ann@Ex.ORG", ""}));
}

TEST(ToFetchedEnvelope, ReadsEveryField) {
  // The header is folded over two lines, so the fold must act as plain white space. The bare word
  // between the ids is dropped, while two ids with no space between them stay one entry, as the
  // expected list below shows.
  const std::string refs = "References: <a@x>\r\n\t<b@x> word <c@x><d@x>\r\n\r\n";
  // The References header is sent as a literal, whose length prefix is taken from refs.size() so
  // that it stays right when the text changes. The line breaks inside the literal belong to the
  // data and do not end the response. Each address list uses its own mailbox letter, so a mix-up
  // between neighbouring ENVELOPE fields shows.
  Response r = parse_response(
      "* 4 FETCH (UID 42 FLAGS (\\Seen $Label \\Recent \\FLAGGED) MODSEQ (777) "
      "INTERNALDATE \"15-Dec-2026 10:00:00 +0300\" RFC822.SIZE 4321 "
      "ENVELOPE (\"not a date\" \"=?utf-8?B?0J/RgNC40LLQtdGC?=\" ((\"A\" NIL \"a\" \"x.org\")) "
      "((NIL NIL \"s\" \"x.org\")) ((NIL NIL \"r\" \"x.org\")) ((NIL NIL \"t\" \"x.org\")) "
      "((NIL NIL \"c\" \"x.org\")) ((NIL NIL \"b\" \"x.org\")) \"<p@x>\" \"<m\xff@x>\") "
      "BODYSTRUCTURE (\"application\" \"zip\" (\"name\" \"a.zip\") NIL NIL \"base64\" 4) "
      "BODY[HEADER.FIELDS (REFERENCES)] {" +
      std::to_string(refs.size()) + "}\r\n" + refs + ")\r\n");
  auto env = to_fetched_envelope(r);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->uid, 42u);
  // The keyword and \Recent are left out, and \FLAGGED matches despite its letter case.
  EXPECT_EQ(env->flags, (std::vector<Flag>{Flag::Seen, Flag::Flagged}));
  EXPECT_EQ(env->modseq, 777u);
  EXPECT_EQ(env->size, 4321);
  EXPECT_EQ(env->subject, "Привет");
  // An unreadable ENVELOPE date leaves the field unset; it is not filled from INTERNALDATE, which
  // is read separately.
  EXPECT_EQ(env->date, std::nullopt);
  EXPECT_EQ(env->internaldate, 1797318000000);  // 2026-12-15T07:00:00Z
  EXPECT_EQ(env->reply_to.at(0).email, "r@x.org");
  EXPECT_EQ(env->to.at(0).email, "t@x.org");
  EXPECT_EQ(env->cc.at(0).email, "c@x.org");
  EXPECT_EQ(env->in_reply_to, "<p@x>");
  // The lone byte 0xFF is not valid UTF-8 and becomes U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(env->message_id, "<m\xef\xbf\xbd@x>");
  EXPECT_EQ(env->references, (std::vector<std::string>{"<a@x>", "<b@x>", "<c@x><d@x>"}));
  EXPECT_TRUE(env->has_attachments);

  Response dated = parse_response(
      "* 1 FETCH (UID 1 ENVELOPE (\"Tue, 15 Dec 2026 10:00:00 +0300\" NIL NIL NIL NIL NIL NIL NIL "
      "NIL NIL))\r\n");
  // The header date names the same instant as the INTERNALDATE above, 10:00 at +0300, so both
  // forms must give the same milliseconds.
  EXPECT_EQ(env_date_millis(dated), 1797318000000);
  auto bare = to_fetched_envelope(dated);
  // NIL fields give empty lists and unset optionals, and a response without MODSEQ or
  // BODYSTRUCTURE is still accepted.
  EXPECT_TRUE(bare->from.empty());
  EXPECT_FALSE(bare->subject);
  EXPECT_FALSE(bare->modseq);
  EXPECT_FALSE(bare->has_attachments);
  // A response with neither UID nor ENVELOPE, such as a plain flag update, gives no envelope at
  // all.
  EXPECT_FALSE(to_fetched_envelope(parse_response("* 1 FETCH (FLAGS (\\Seen))\r\n")));
}

}  // namespace
}  // namespace ostrakon::imap
