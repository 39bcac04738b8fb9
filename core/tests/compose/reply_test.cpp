/*
 * Checks how a reply or forward is derived from a stored Message: recipients, subject, threading
 * ids, quoted text, sending address and the JSON form of the mode. Tables of inputs and expected
 * results drive most of it; address lists are built from plain strings and, for the recipient
 * checks, flattened back into one string before comparison. The tests keep no mutable shared
 * state, since each builds its own Message, so they can run in any order.
 */
#include "compose/reply.h"

#include <gtest/gtest.h>

#include "identity/normalize.h"

namespace ostrakon::compose {
namespace {

std::vector<Address> addrs(std::initializer_list<const char*> list) {
  std::vector<Address> out;
  for (const char* a : list) out.push_back({std::nullopt, a});
  return out;
}

// Joins addresses in list order and drops display names. An empty list gives "", which is how a
// case states that it expects no recipients. Spelling is kept, so a changed letter case shows up
// as a mismatch.
std::string show(const std::vector<Address>& list) {
  std::string out;
  for (const auto& a : list) out += (out.empty() ? "" : ", ") + a.address;
  return out;
}

const identity::SelfSet kMe =
    identity::SelfSet::from_addresses("me@example.org", {"alias@example.org"});

TEST(BuildReply, Recipients) {
  struct Case {
    const char* name;
    ReplyMode mode;
    std::vector<Address> from, to, cc;
    identity::SelfSet own;
    const char* want_to;
    const char* want_cc;
  } cases[] = {
      {"reply to a colleague", ReplyMode::Reply, addrs({"colleague@work.example"}),
       addrs({"me@example.org", "x@work.example"}), addrs({"y@work.example"}), kMe,
       "colleague@work.example", ""},
      {"reply to own sent message goes to its To",
       ReplyMode::Reply,
       addrs({"<ME@Example.ORG>"}),
       addrs({"bob@example.com", "carl@example.com"}),
       {},
       kMe,
       "bob@example.com, carl@example.com",
       ""},
      {"reply from an alias counts as own",
       ReplyMode::Reply,
       addrs({"Alias@example.org"}),
       addrs({"bob@example.com"}),
       {},
       kMe,
       "bob@example.com",
       ""},
      {"note to self goes back to From",
       ReplyMode::Reply,
       addrs({"me@example.org"}),
       {},
       {},
       kMe,
       "me@example.org",
       ""},
      {"no own addresses known",
       ReplyMode::Reply,
       addrs({"me@example.org"}),
       addrs({"bob@example.com"}),
       {},
       identity::SelfSet{},
       "me@example.org",
       ""},
      {"reply all leaves the user out", ReplyMode::ReplyAll, addrs({"colleague@work.example"}),
       addrs({"me@example.org", "x@work.example", "y@work.example"}), addrs({"z@work.example"}),
       kMe, "colleague@work.example", "x@work.example, y@work.example, z@work.example"},
      {"reply all keeps a To and Cc duplicate", ReplyMode::ReplyAll,
       addrs({"colleague@work.example"}), addrs({"me@example.org", "x@work.example"}),
       addrs({"X@Work.Example"}), kMe, "colleague@work.example", "x@work.example, X@Work.Example"},
      {"reply all drops the new To and own aliases", ReplyMode::ReplyAll,
       addrs({"colleague@work.example"}), addrs({"alias@example.org"}),
       addrs({"colleague@work.example", "me+lists@example.org"}), kMe, "colleague@work.example",
       "me+lists@example.org"},
      {"reply all on own message", ReplyMode::ReplyAll, addrs({"me@example.org"}),
       addrs({"a@example.com", "b@example.com"}), addrs({"c@example.com", "me@example.org"}), kMe,
       "a@example.com, b@example.com", "c@example.com"},
      {"forward has no recipients", ReplyMode::Forward, addrs({"colleague@work.example"}),
       addrs({"me@example.org"}), addrs({"z@work.example"}), kMe, "", ""},
  };
  for (const auto& c : cases) {
    Message m;
    m.from = c.from;
    m.to = c.to;
    m.cc = c.cc;
    // Set in every case but expected in none, so a recipient list that picked up Reply-To would
    // fail here.
    m.reply_to = addrs({"ignored@example.net"});
    ReplyContext ctx = build_reply(m, c.mode, c.own);
    EXPECT_EQ(show(ctx.to), c.want_to) << c.name;
    EXPECT_EQ(show(ctx.cc), c.want_cc) << c.name;
  }
}

TEST(BuildReply, ThreadingSubjectAndQuote) {
  Message m;
  m.from = {{"Колле́га Петров", "petrov@work.example"}};
  m.to = addrs({"me@example.org"});
  // The "Fw:" marker gives way to "Re:" for the reply and to "Fwd:" for the forward, leaving a
  // single marker in both.
  m.subject = "Fw: Планы";
  m.snippet = "first line\nsecond line";
  m.message_id_header = "<m3@work.example>";
  m.references = {"<m1@work.example>", "<m2@work.example>"};

  ReplyContext reply = build_reply(m, ReplyMode::Reply, kMe);
  EXPECT_EQ(reply.to, m.from);  // the display name is copied as stored
  EXPECT_EQ(reply.subject, "Re: Планы");
  EXPECT_EQ(reply.in_reply_to, "<m3@work.example>");
  // The answered message's own id goes last, after the references it already carried: m1, m2, then
  // m3.
  EXPECT_EQ(reply.references, (std::vector<std::string>{"<m1@work.example>", "<m2@work.example>",
                                                        "<m3@work.example>"}));
  EXPECT_EQ(reply.quoted_text, "\n\n> first line\n> second line");

  // A forward carries no threading ids, even though the source message has both an id and
  // references.
  ReplyContext fwd = build_reply(m, ReplyMode::Forward, kMe);
  EXPECT_EQ(fwd.subject, "Fwd: Планы");
  EXPECT_EQ(fwd.in_reply_to, std::nullopt);
  EXPECT_TRUE(fwd.references.empty());
  EXPECT_EQ(fwd.quoted_text,
            "\n\n---------- Пересылаемое сообщение ----------\n\n\n> first line\n> second line");

  // With no message id there is nothing to append, so the old references pass through unchanged.
  // The empty snippet still yields one quoted line, "> ".
  Message bare;
  bare.from = addrs({"x@example.com"});
  bare.references = {"<old@example.com>"};
  ReplyContext r = build_reply(bare, ReplyMode::ReplyAll, kMe);
  EXPECT_EQ(r.in_reply_to, std::nullopt);
  EXPECT_EQ(r.references, bare.references);
  EXPECT_EQ(r.subject, "Re: ");
  EXPECT_EQ(r.quoted_text, "\n\n> ");
}

// Outer whitespace is trimmed first, including the non-breaking and ideographic spaces. A leading
// marker of the wanted kind keeps its spelling ("re:Lunch" stays as is), while one of the other
// kind is replaced. Only the outermost marker goes: "Fwd: Re: Lunch" with "Re:" becomes "Re: Re:
// Lunch". The colon is part of the match, so "Reply needed" is plain text.
TEST(WithPrefix, OneMarkerAtMost) {
  struct Case {
    const char* subject;
    const char* prefix;
    const char* want;
  } cases[] = {
      {"Lunch", "Re:", "Re: Lunch"},
      {"  Lunch \t", "Re:", "Re: Lunch"},
      {"RE: Lunch", "Re:", "RE: Lunch"},
      {"re:Lunch", "Re:", "re:Lunch"},
      {"Fw: Lunch", "Re:", "Re: Lunch"},
      {"FWD:   Lunch", "Re:", "Re: Lunch"},
      {"Re: Lunch", "Fwd:", "Fwd: Lunch"},
      {"Fwd: Re: Lunch", "Re:", "Re: Re: Lunch"},
      {"Fwd: Lunch", "Fwd:", "Fwd: Lunch"},
      {"Fw: Lunch", "Fwd:", "Fwd: Lunch"},
      {"", "Re:", "Re: "},
      {"   ", "Fwd:", "Fwd: "},
      {"Re:", "Fwd:", "Fwd: "},
      {"Reply needed", "Re:", "Re: Reply needed"},
      {"Ответ: привет", "Re:", "Re: Ответ: привет"},
      {"\u00a0Re: Lunch\u3000", "Re:", "Re: Lunch"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_prefix(c.subject, c.prefix), c.want) << c.subject;
}

TEST(ReplyFromAddress, FirstDecidingAddressWins) {
  Account acc;
  acc.email = "Me@Example.org";
  acc.self_aliases = {"Sales@Example.org", "support@example.org"};
  struct Case {
    const char* name;
    std::vector<Address> from, to, cc;
    std::optional<std::string> want;
  } cases[] = {
      {"alias on Cc, third-party sender", addrs({"client@example.com"}),
       addrs({"other@example.com"}), addrs({"<SALES@example.org>"}), "Sales@Example.org"},
      {"primary on To before alias on Cc", addrs({"client@example.com"}), addrs({"me@example.org"}),
       addrs({"sales@example.org"}), std::nullopt},
      {"alias on To before primary on Cc", addrs({"client@example.com"}),
       addrs({"support@example.org"}), addrs({"me@example.org"}), "support@example.org"},
      {"own message sent from an alias",
       addrs({"sales@example.org"}),
       addrs({"client@example.com"}),
       {},
       "Sales@Example.org"},
      {"plus tag is not the alias",
       addrs({"client@example.com"}),
       addrs({"sales+x@example.org"}),
       {},
       std::nullopt},
      {"nobody known", addrs({"a@example.com"}), addrs({"b@example.com"}), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Message m;
    m.from = c.from;
    m.to = c.to;
    m.cc = c.cc;
    EXPECT_EQ(reply_from_address(acc, m), c.want) << c.name;
  }
  // Clearing the aliases on a copy shows that the match comes from the account's list alone, not
  // from sharing the primary's domain.
  Account no_alias = acc;
  no_alias.self_aliases.clear();
  Message m;
  m.to = addrs({"sales@example.org"});
  EXPECT_EQ(reply_from_address(no_alias, m), std::nullopt);
}

// Plain strings and a single-key object with a null value are both accepted forms.
TEST(ReplyModeJson, TextsAndRefusal) {
  EXPECT_EQ(reply_mode_from_json(json::parse(R"("reply")")), ReplyMode::Reply);
  EXPECT_EQ(reply_mode_from_json(json::parse(R"("reply_all")")), ReplyMode::ReplyAll);
  EXPECT_EQ(reply_mode_from_json(json::parse(R"({"forward":null})")), ReplyMode::Forward);
  // Variant names are matched exactly: neither a capital letter nor camel case is tolerated.
  for (const char* bad : {R"("Reply")", R"("replyAll")"}) {
    try {
      reply_mode_from_json(json::parse(bad));
      ADD_FAILURE() << bad;
    } catch (const json::Error& e) {
      // 17 is the length of the expected prefix, counting the space and the backtick, so the
      // rejected name after it isn't compared.
      EXPECT_EQ(std::string(e.what()).substr(0, 17), "unknown variant `");
      EXPECT_NE(std::string(e.what()).find("expected one of `reply`, `reply_all`, `forward`"),
                std::string::npos);
    }
  }
  EXPECT_THROW(reply_mode_from_json(json::parse("3")), json::Error);
}

}  // namespace
}  // namespace ostrakon::compose
