/*
 * Checks the step from a fetched envelope to the Message that the engine keeps, and the flag names
 * used on the wire. map_envelope takes the account and folder ids from its caller, copies the
 * envelope's fields and makes up a new message id. What an envelope cannot supply, such as thread,
 * conversation and keywords, must stay unset or empty.
 */
#include "imap/map.h"

#include <gtest/gtest.h>

namespace ostrakon::imap {
namespace {

TEST(MapEnvelope, CopiesEveryField) {
  FetchedEnvelope e;
  e.uid = 42;
  e.flags = {Flag::Seen, Flag::Flagged};
  // A value above 32 bits shows up any narrowing on the way.
  e.modseq = 1ull << 40;
  e.date = 1700000000123;
  e.internaldate = 1700000001000;
  e.size = 4096;
  e.from = {{"Ann@Example.org", "Ann"}};
  // An absent name and an empty one are different values and must both survive. FetchedAddress
  // lists the email first and Address the name first, so the expected pairs below are the other
  // way round.
  e.to = {{"b@x.org", std::nullopt}, {"c@x.org", ""}};
  e.cc = {{"d@x.org", "D"}};
  e.reply_to = {{"r@x.org", std::nullopt}};
  e.references = {"<a@x>", "<b@x>"};
  e.subject = "Тема";
  e.message_id = "<m@x>";
  e.in_reply_to = "<b@x>";
  e.has_attachments = true;
  const Message m = map_envelope(AccountId("acc"), FolderId("fold"), e);
  EXPECT_EQ(m.id.text().size(), 26u);
  EXPECT_EQ(m.account_id.text(), "acc");
  EXPECT_EQ(m.folder_id.text(), "fold");
  EXPECT_EQ(m.uid, 42u);
  EXPECT_EQ(m.modseq, 1ull << 40);
  EXPECT_EQ(m.message_id_header, "<m@x>");
  EXPECT_FALSE(m.thread_id);
  EXPECT_FALSE(m.conversation_id);
  EXPECT_EQ(m.subject, "Тема");
  // No body has been fetched at this point, so the subject serves as the snippet.
  EXPECT_EQ(m.snippet, "Тема");
  EXPECT_EQ(m.from, (std::vector<Address>{{"Ann", "Ann@Example.org"}}));
  EXPECT_EQ(m.to, (std::vector<Address>{{std::nullopt, "b@x.org"}, {"", "c@x.org"}}));
  EXPECT_EQ(m.cc, (std::vector<Address>{{"D", "d@x.org"}}));
  EXPECT_EQ(m.reply_to, (std::vector<Address>{{std::nullopt, "r@x.org"}}));
  EXPECT_EQ(m.date, 1700000000123);
  EXPECT_EQ(m.internaldate, 1700000001000);
  EXPECT_EQ(m.size, 4096);
  EXPECT_EQ(m.flags, e.flags);
  EXPECT_TRUE(m.keywords.empty());
  EXPECT_EQ(m.in_reply_to, "<b@x>");
  EXPECT_EQ(m.references, e.references);
  EXPECT_TRUE(m.has_attachments);
  EXPECT_EQ(m.body_state, BodyState::Headers);
  EXPECT_FALSE(m.raw_cached);
}

TEST(MapEnvelope, NoSubjectMeansNoSnippetAndEachCallGetsANewId) {
  FetchedEnvelope e;
  e.uid = 1;
  // The same envelope is mapped twice, so the id cannot be derived from its content; mapping a
  // message again gives a second id, not the first one.
  const Message a = map_envelope(AccountId("a"), FolderId("f"), e);
  const Message b = map_envelope(AccountId("a"), FolderId("f"), e);
  EXPECT_FALSE(a.subject);
  EXPECT_FALSE(a.snippet);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.body_state, BodyState::Headers);
}

TEST(FlagSpellings, BothDirections) {
  const std::pair<Flag, std::string_view> table[] = {{Flag::Seen, "\\Seen"},
                                                     {Flag::Flagged, "\\Flagged"},
                                                     {Flag::Answered, "\\Answered"},
                                                     {Flag::Draft, "\\Draft"},
                                                     {Flag::Deleted, "\\Deleted"}};
  for (const auto& [flag, text] : table) {
    EXPECT_EQ(flag_to_imap(flag), text);
    EXPECT_EQ(flag_from_imap(text), flag);
  }
  // Names with no matching Flag are skipped without an error, the server's order is kept, and
  // letter case is ignored, so five names give two flags.
  const std::vector<std::string> server{"\\Recent", "\\Deleted", "$Forwarded", "\\*", "\\SEEN"};
  EXPECT_EQ(flags_from_imap(server), (std::vector<Flag>{Flag::Deleted, Flag::Seen}));
}

}  // namespace
}  // namespace ostrakon::imap
