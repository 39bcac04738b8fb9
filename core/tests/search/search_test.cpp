/*
 * Searches a real SQLite store in a temporary directory and checks which message ids come back and
 * in what order. The fixture sets up one account with two folders. A test then queues messages
 * through add, may edit them through the returned reference, and calls commit, which stores and
 * indexes them. Only after that does hits give useful answers, since queued messages are not in
 * the store until commit. Queries with free terms go through the full-text index and are ranked,
 * while queries made of operators alone come back newest first.
 */
#include "search/run.h"

#include <gtest/gtest.h>

#include "search/query.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace ostrakon::search {
namespace {

using store::Store;

class Search : public ::testing::Test {
 protected:
  // The account is stored before the folders because each folder row refers to it by id.
  void SetUp() override {
    db = Store::open((dir / "ostrakon.sqlite3").string());
    Account a;
    a.id = AccountId("A1");
    a.email = "me@example.org";
    a.imap.host = a.smtp.host = "mail.example.org";
    a.secret_ref = secret_ref_for(a.id);
    db->upsert_account(a);
    for (auto [id, path, use] :
         {std::tuple{"INBOX", "INBOX", SpecialUse::Inbox}, {"JUNK", "Junk", SpecialUse::Junk}}) {
      Folder f;
      f.id = FolderId(id);
      f.account_id = a.id;
      f.path = f.name = path;
      f.special_use = use;
      db->upsert_folder(f);
    }
  }

  // Messages get dates in insertion order, so the last added is the newest.
  Message& add(const std::string& id, std::optional<std::string> subject,
               std::vector<Flag> flags = {}, const std::string& folder = "INBOX") {
    Message m;
    m.id = MessageId(id);
    m.account_id = AccountId("A1");
    m.folder_id = FolderId(folder);
    m.subject = std::move(subject);
    m.snippet = "snippet of " + id;
    m.from = {Address{"Anna Smith", "anna@example.org"}};
    m.to = {Address{std::nullopt, "me@example.org"}};
    m.flags = std::move(flags);
    // The size is read before the push, so the first message gets 1'700'000'000'000, the second
    // 1000 more and the third 2000 more. No two dates are equal, which leaves newest-first order
    // without ties.
    m.date = 1'700'000'000'000 + static_cast<int64_t>(messages.size()) * 1000;
    messages.push_back(m);
    // The reference points into the vector, so it holds only until the next add, which may move
    // the elements. Edits must also come before commit, or they never reach the store.
    return messages.back();
  }
  // index_message gets only the id, so the message has to be stored before it is indexed.
  void commit() {
    for (const auto& m : messages) {
      db->upsert_message(m);
      db->index_message(m.id);
    }
  }
  // Ids stay in the order search returned them. The default limit of 100 is above the message
  // count in all tests but the one that adds 150 later messages.
  std::vector<std::string> hits(const std::string& text, int64_t limit = 100) {
    std::vector<std::string> out;
    for (const auto& h : search(*db, text, limit).hits) out.push_back(h.message_id.text());
    return out;
  }

  // Declared before db and so destroyed after it: the fixture drops its store before the directory
  // object goes away.
  testing::TempDir dir;
  std::shared_ptr<Store> db;
  std::vector<Message> messages;
};

using Ids = std::vector<std::string>;

// The two-word cases show the difference between a phrase and separate terms: "status of the
// weekly run" holds both words and matches them unquoted, but they are not adjacent, so the quoted
// phrase finds only "weekly status report". A subject clause beside a free term gets no prefix
// star, so rep does not reach report there, while the free term repo does.
TEST_F(Search, LanguageAgainstTheIndex) {
  add("report", "Quarterly report");
  add("cafe", "Meeting at the café");
  add("phrase", "weekly status report");
  add("words", "status of the weekly run");
  add("nosubject", std::nullopt);
  add("spam", "report of a prize", {}, "JUNK");
  commit();
  struct Case {
    const char* query;
    Ids expected;  // sorted comparison unless `ordered`
    bool ordered = false;
  } cases[] = {
      // Prefix terms; diacritics folded; every folder searched.
      {"repo", {"phrase", "report", "spam"}},
      {"cafe", {"cafe"}},
      {"CAFÉ", {"cafe"}},
      {"\"weekly status\"", {"phrase"}},
      {"weekly status", {"phrase", "words"}},
      // The subject clause with free terms matches whole tokens only.
      {"report subject:rep", {}},
      {"report subject:report", {"phrase", "report", "spam"}},
      {"quarterly subject:\"Quarterly report\"", {"report"}},
      // Alone, subject: is a substring test in memory.
      {"subject:REP", {"spam", "phrase", "report"}, true},
      // A phrase of only quotes matches nothing alone and is ignored beside
      // another term.
      {"\"\"", {}},
      {"\"\" cafe", {"cafe"}},
      {"in:inbox cafe", {"cafe"}},
      {"from:ANNA@ cafe", {"cafe"}},
      {"from:\"Anna Smith\" cafe", {}},
  };
  for (const auto& c : cases) {
    Ids got = hits(c.query);
    Ids want = c.expected;
    // Ranked results are compared as sets, because the exact scores are not the point here. Only
    // the subject-only query keeps its order: it is answered newest first, so spam, the last of
    // its three matches to be added, leads.
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << c.query;
  }
}

// Russian writes ё mostly as е: a search finds either by either, whatever
// the case; й is a letter of its own.
TEST_F(Search, YoAndYeAreOneLetter) {
  // One subject is spelt with ё and the other with е, so the queries pass only if stored text and
  // query text are both folded to the same letter. Folding one side alone would lose one of the
  // two.
  add("yo", "Счёт за май");
  add("ye", "Счет-фактура");
  add("caps", "ЁЛКИ");
  add("short-i", "Йогурт");
  // The word is in the sender's display name only. Free terms look there, unlike from:, which
  // compares addresses alone.
  add("name", "Встреча").from = {Address{"Пётр Иванов", "petr@example.org"}};
  // The subject and the snippet hold different words, so еще can match only through the snippet
  // and отчет only through the subject.
  add("snippet", "Отчёт").snippet = "ещё один";
  commit();
  struct Case {
    const char* query;
    Ids expected;
  } cases[] = {
      {"счет", {"ye", "yo"}},  {"счёт", {"ye", "yo"}},      {"СЧЁТ", {"ye", "yo"}},
      {"\"счёт за\"", {"yo"}}, {"за subject:счёт", {"yo"}}, {"елки", {"caps"}},
      {"ёлки", {"caps"}},      {"петр", {"name"}},          {"ПЁТР", {"name"}},
      {"еще", {"snippet"}},    {"отчет", {"snippet"}},      {"йогурт", {"short-i"}},
      {"иогурт", {}},
  };
  for (const auto& c : cases) {
    Ids got = hits(c.query);
    std::sort(got.begin(), got.end());
    Ids want = c.expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.query;
  }
}

// The subject is built from words and signs that mean something in FTS5 query syntax, so each can
// be searched for as plain text.
TEST_F(Search, AnyTextGivesResultsNeverAnError) {
  add("m1", "AND OR NOT NEAR report \"quoted\" (x) col:umn ^start -minus *star 😀 emoji");
  commit();
  using namespace std::string_literals;
  // Texts with a NUL need the s suffix, which keeps the full length. A plain literal turned into a
  // string would end at the NUL and the case would test something else.
  const std::string texts[] = {
      "AND",
      "OR",
      "NOT",
      "NEAR",
      "NEAR(a b)",
      "a OR b",
      "*",
      "^",
      "-",
      "-report",
      "^report",
      "report*",
      "re*port",
      "(report",
      "report)",
      "{subject}:x",
      "subject:x:y",
      ":",
      "::",
      "\"",
      "\"\"\"",
      "a\"b",
      "\"open quote",
      "subject:\"",
      "subject:\"\"",
      "\"report\" subject:\"\"",
      "😀",
      "😀 subject:😀",
      "col:umn",
      "+",
      "report + x",
      "\\",
      "'",
      "''; DROP TABLE messages;--",
      "a\0b"s,
      "subject:a\0b"s,
      "x subject:a\0b"s,
      "\0"s,
      "\xff\xfe report"s,
      "x\u200bx",
      "report NEAR/2 x",
      "subject:report AND",
      "x subject:report",
      "from:😀 to:\0"s,
  };
  // The expression is also run straight on the index, so a syntax error there would show even if
  // search answered with an empty result.
  for (const auto& text : texts) {
    EXPECT_NO_THROW(search(*db, text, 100)) << text;
    if (auto expr = fts_expression(parse(text))) {
      EXPECT_NO_THROW(db->fts_search(*expr, 100)) << *expr;
    }
  }
  // AND is quoted in the expression and so is a word to find, not an operator. In the next check
  // the leading minus does not exclude anything, and the word after it still matches.
  EXPECT_EQ(hits("AND"), Ids{"m1"});
  EXPECT_EQ(hits("-minus"), Ids{"m1"});
  // The subject does contain this emoji, but it gives the index no word to match, so the result is
  // empty, like that of a phrase made only of quotes.
  EXPECT_EQ(hits("😀"), Ids{});
  // NUL reads as a space, so it still separates words of a phrase.
  EXPECT_EQ(hits("near subject:\"and\0or\""s), Ids{"m1"});
  // The free term x does occur in the subject. The result is empty because the subject clause
  // becomes the phrase "a b", which the subject lacks.
  EXPECT_EQ(hits("x subject:a\0b"s), Ids{});
}

TEST_F(Search, OperatorsAloneKeepNewestFirst) {
  add("old-unread", "one");
  add("seen1", "two", {Flag::Seen});
  // A draft without the Seen flag counts as unread, since is:unread looks for the absence of Seen
  // and nothing else.
  add("unread", "three", {Flag::Draft});
  add("seen2", "four", {Flag::Seen, Flag::Flagged});
  commit();
  EXPECT_EQ(hits(""), (Ids{"seen2", "unread", "seen1", "old-unread"}));
  EXPECT_EQ(hits(" \t ", 2), (Ids{"seen2", "unread"}));
  EXPECT_EQ(hits("is:unread"), (Ids{"unread", "old-unread"}));
  // The newest message, seen2, has been read. If the limit cut the list to one before the operator
  // was applied, this would find nothing.
  EXPECT_EQ(hits("is:unread", 1), Ids{"unread"});
  // All operators must hold at once: seen2 is flagged but has no attachment.
  EXPECT_EQ(hits("is:flagged has:attachment"), Ids{});
  EXPECT_EQ(hits("is:flagged"), Ids{"seen2"});
}

// One old message meets each query and `newer` later messages do not: the
// operators are applied before the limit, with or without free terms.
TEST_F(Search, OperatorsFindOldMailBehindTheLimit) {
  auto& bob = add("bob", "Quarterly report");
  bob.from = {Address{"Robert", "Bob@Example.COM"}};
  bob.to = {Address{std::nullopt, "Zoë@example.org"}};
  // This address is in cc only, so to:carol@ can find the message only if to: looks at cc as well.
  bob.cc = {Address{std::nullopt, "carol@example.net"}};
  bob.has_attachments = true;
  bob.flags = {Flag::Flagged};
  auto& kelvin = add("kelvin", "ПРИВЕТ из Лаборатории");
  kelvin.from = {Address{std::nullopt, "\u212Aim@lab.org"}};  // KELVIN SIGN lower-cases to k
  kelvin.flags = {Flag::Seen};
  // More than the limit of 100 that hits uses. Were the newest 100 taken first and filtered
  // afterwards, bob and kelvin, the two oldest of 152 messages, would never be seen.
  constexpr int newer = 150;
  // The later messages are read, unflagged, without attachments and from Anna, so each operator
  // case singles out one old message. They do share the word report with bob, which makes the
  // cases with free terms crowd the limit too.
  for (int i = 0; i < newer; ++i) {
    add("n" + std::to_string(i), "report number " + std::to_string(i), {Flag::Seen});
  }
  commit();
  const std::pair<const char*, Ids> cases[] = {
      {"from:bob", {"bob"}},
      {"from:BOB@example", {"bob"}},
      {"from:robert", {}},  // display names are not looked at
      {"to:zoë", {"bob"}},
      {"to:carol@", {"bob"}},
      {"is:unread", {"bob"}},
      {"is:flagged", {"bob"}},
      {"has:attachment", {"bob"}},
      {"subject:quarterly", {"bob"}},
      {"subject:лаборатории", {"kelvin"}},
      {"from:kim@lab", {"kelvin"}},
      {"report from:bob", {"bob"}},
      {"report is:flagged has:attachment", {"bob"}},
      {"report to:carol", {"bob"}},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(hits(query), want) << query;
  // The limit still bounds the hits, newest first.
  EXPECT_EQ(hits("from:anna", 2), (Ids{"n149", "n148"}));
}

TEST_F(Search, HitsKeepRankOrderAndWriteNulls) {
  add("weak", "budget");
  add("strong", "budget budget budget").conversation_id = std::nullopt;
  auto& no_subject = add("none", std::nullopt);
  no_subject.snippet = std::nullopt;
  commit();
  EXPECT_EQ(hits("budget"), (Ids{"strong", "weak"}));

  auto results = search(*db, "is:flagged from:", 100);
  EXPECT_TRUE(results.hits.empty());
  // With no query and a limit of one, the newest message is returned. That is the one added last,
  // which lacks a subject, a snippet and a conversation, so the JSON below shows each absent value
  // written as null instead of being left out.
  results = search(*db, "", 1);
  ASSERT_EQ(results.hits.size(), 1u);
  EXPECT_EQ(
      json::dump(to_json(results)),
      R"({"hits":[{"message_id":"none","conversation_id":null,"subject":null,"snippet":null}]})");
  // With all values present, only the quotes in the subject need escaping; the Cyrillic letters
  // are written as they are.
  SearchHit full{MessageId("M"), ConversationId("C"), "Тема \"x\"", "s"};
  EXPECT_EQ(json::dump(to_json(full)),
            R"({"message_id":"M","conversation_id":"C","subject":"Тема \"x\"","snippet":"s"})");
}

}  // namespace
}  // namespace ostrakon::search
