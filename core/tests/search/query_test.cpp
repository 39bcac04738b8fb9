#include "search/query.h"

#include <gtest/gtest.h>

namespace ostrakon::search {
namespace {

TEST(SearchParse, TokensAndOperators) {
  using Terms = std::vector<std::string>;
  struct Case {
    const char* text;
    ParsedQuery expected;
  } cases[] = {
      {"", {}},
      {" \t\n\u00a0\u3000 ", {}},
      {"a  b\u2003c", {.terms = Terms{"a", "b", "c"}}},
      // Quotes stay in the term; white space inside them does not split.
      {"\"weekly report\" x", {.terms = Terms{"\"weekly report\"", "x"}}},
      {"a\"b c\"d", {.terms = Terms{"a\"b c\"d"}}},
      // An unbalanced quote runs to the end, white space included.
      {"x \"open  rest", {.terms = Terms{"x", "\"open  rest"}}},
      {"From:Anna@X.org TO:\"Bob Smith\"", {.from = "anna@x.org", .to = "bob smith"}},
      {"from:ÀNNA", {.from = "ànna"}},
      {"from:a from:b", {.from = "b"}},
      {"from:", {.from = ""}},
      {"Subject:\"Q3 \"Plan\"\"", {.subject = "Q3 \"Plan"}},
      {"subject:Rep", {.subject = "Rep"}},
      {"in:INBOX", {.in_folder = "inbox"}},
      // Only the first colon splits.
      {"from:a:b", {.from = "a:b"}},
      {"has:Attachment is:UNREAD is:flagged",
       {.has_attachment = true, .is_unread = true, .is_flagged = true}},
      // Other values and keys are free terms, kept as typed.
      {"has:pdf is:read Cc:x :y http://x",
       {.terms = Terms{"has:pdf", "is:read", "Cc:x", ":y", "http://x"}}},
      // Only ASCII case is ignored in has: and is: values.
      {"is:ſeen has:attachmenT", {.terms = Terms{"is:ſeen"}, .has_attachment = true}},
      {"\"from:a b\"", {.terms = Terms{"\"from:a b\""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text), c.expected) << c.text;
  }
}

TEST(SearchParse, FtsExpression) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"is:unread subject:x", std::nullopt},
      {"repo", "\"repo\"*"},
      {"a \"two words\"", "\"a\"* \"two words\"*"},
      {"\"\"", "\"\"*"},
      {"x\"y\"z AND", "\"xyz\"* \"AND\"*"},
      {"report subject:rep", "\"report\"* subject:\"rep\""},
      {"report subject:\"a\"b\"", "\"report\"* subject:\"ab\""},
      {"report subject:", "\"report\"* subject:\"\""},
      // ё is е, in terms, phrases and the subject phrase; й stays.
      {"Счёт", "\"Счет\"*"},
      {"\"ещё раз\" ЁЛКА subject:ёж", "\"еще раз\"* \"ЕЛКА\"* subject:\"еж\""},
      {"йод Йод", "\"йод\"* \"Йод\"*"},
      // FTS5 refuses NUL inside a string, so it becomes a space.
      {"a\0b subject:c\0d"s, "\"a b\"* subject:\"c d\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fts_expression(parse(c.text)), c.expected) << c.text;
  }
}

Message message(std::vector<Address> from, std::vector<Address> to, std::vector<Address> cc,
                std::vector<Flag> flags, bool attachments, std::optional<std::string> subject) {
  Message m;
  m.id = MessageId("M");
  m.from = std::move(from);
  m.to = std::move(to);
  m.cc = std::move(cc);
  m.flags = std::move(flags);
  m.has_attachments = attachments;
  m.subject = std::move(subject);
  return m;
}

TEST(SearchFilters, InMemoryConditions) {
  const Message m =
      message({{"Anna Smith", "Anna.Smith@Example.org"}}, {{"", "bob@corp.com"}},
              {{"", "Carl@Corp.com"}}, {Flag::Flagged, Flag::Draft}, true, "Quarterly Report");
  const Message bare = message({}, {}, {}, {Flag::Seen}, false, std::nullopt);
  struct Case {
    const char* query;
    bool passes_m, passes_bare;
  } cases[] = {
      {"", true, true},
      {"from:ANNA.smith", true, false},
      {"from:", true, false},
      // Display names are not looked at.
      {"from:\"anna smith\"", false, false},
      {"to:bob", true, false},
      {"to:carl@corp", true, false},
      {"to:anna", false, false},
      {"has:attachment", true, false},
      // Drafts count like any other message.
      {"is:unread", true, false},
      {"is:flagged", true, false},
      {"subject:port", true, false},
      {"subject:\"QUARTERLY R\"", true, false},
      {"subject:", true, true},
      // With free terms the subject was matched by the index already.
      {"anything subject:nothing-like-it", true, true},
      {"in:trash", true, true},
  };
  for (const auto& c : cases) {
    const auto q = parse(c.query);
    EXPECT_EQ(passes_filters(m, q), c.passes_m) << c.query;
    EXPECT_EQ(passes_filters(bare, q), c.passes_bare) << c.query;
  }
}

}  // namespace
}  // namespace ostrakon::search
