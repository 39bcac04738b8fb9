/*
 * Checks the two pure functions behind threading, without a store. normalize_subject reduces a
 * subject to the form in which subjects are compared, and assign_threads maps each message id to
 * the id of its thread's root, first by references and then by equal normalised subjects.
 */
#include "grouping/thread.h"

#include <gtest/gtest.h>

namespace ostrakon::grouping {
namespace {

TEST(NormalizeSubject, Forms) {
  // Prefixes are stripped repeatedly and in either case, then the rest is lowercased and its runs
  // of spaces become one. "Re[" counts as a prefix by itself, which is why "Re[2]: hello" leaves
  // "2]: hello".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello", "hello"},
      {"  Re: Fwd: RE: hello  ", "hello"},
      {"RE:FW:fwd:Hello", "hello"},
      {"Re[2]: hello", "2]: hello"},  // the counter stays
      {"Fwd[3]: hello", "3]: hello"},
      {"Re : hello", "re : hello"},  // space before the colon: not a prefix
      {"AW: hello", "aw: hello"},    // other languages stay
      {"Hello   \t World", "hello world"},
      {"Re:", ""},
      {"   ", ""},
      {"Re:\u00a0\u2003Привет  МИР", "привет мир"},  // Unicode spaces and letters
      {"re: re: re:", ""},
      {"Ответ: тема", "ответ: тема"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_subject(c.in), c.out) << c.in;
}

ThreadInput input(const char* id, std::optional<std::string> msgid, std::vector<std::string> refs = {},
                  std::optional<std::string> irt = std::nullopt,
                  std::optional<std::string> subject = std::nullopt) {
  // Mind the order: the helper takes the Message-ID before the references, while ThreadInput holds
  // the references first.
  return ThreadInput{MessageId(id), std::move(refs), std::move(msgid), std::move(irt), std::move(subject)};
}

TEST(AssignThreads, Groups) {
  // Input order matters when groups join by subject. In the last case c first joins b through <2>;
  // its subject then equals a's, so both move under a, the earliest. By reference the parent wins
  // even when it comes later, as r and p show.
  struct Case {
    const char* name;
    std::vector<ThreadInput> inputs;
    std::vector<std::pair<const char*, const char*>> expected;  // id -> thread id
  } cases[] = {
      {"reply chain: root is the first message",
       {input("a", "<1>"), input("b", "<2>", {"<1>"}), input("c", "<3>", {"<1>", "<2>"}, "<2>")},
       {{"a", "a"}, {"b", "a"}, {"c", "a"}}},
      {"in-reply-to alone joins",
       {input("a", "<1>"), input("b", "<2>", {}, "<1>")},
       {{"a", "a"}, {"b", "a"}}},
      {"reply earlier in the order than its parent names the parent's root",
       {input("r", "<2>", {"<1>"}), input("p", "<1>")},
       {{"r", "p"}, {"p", "p"}}},
      {"unknown reference stays alone",
       {input("a", "<1>"), input("b", "<2>", {"<elsewhere>"})},
       {{"a", "a"}, {"b", "b"}}},
      {"duplicate Message-ID: replies join the later one",
       {input("a", "<1>"), input("b", "<1>"), input("c", "<3>", {"<1>"})},
       {{"a", "a"}, {"b", "b"}, {"c", "b"}}},
      {"subjects equal after prefixes join without references",
       {input("a", "<1>", {}, std::nullopt, "Plans"), input("b", "<2>", {}, std::nullopt, "RE:  plans"),
        input("c", "<3>", {}, std::nullopt, "Other")},
       {{"a", "a"}, {"b", "a"}, {"c", "c"}}},
      {"empty normalised subject never joins",
       {input("a", "<1>", {}, std::nullopt, "Re:"), input("b", "<2>", {}, std::nullopt, "  "),
        input("c", std::nullopt, {}, std::nullopt, "")},
       {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
      {"message ids compare exactly",
       {input("a", "<X@h>"), input("b", "<2>", {"<x@h>", "X@h"})},
       {{"a", "a"}, {"b", "b"}}},
      {"subject pass joins whole reference groups",
       {input("a", "<1>", {}, std::nullopt, "Topic"), input("b", "<2>", {}, std::nullopt, "Fresh"),
        input("c", "<3>", {"<2>"}, std::nullopt, "Re: Topic")},
       {{"a", "a"}, {"b", "a"}, {"c", "a"}}},
  };
  for (const auto& c : cases) {
    const auto threads = assign_threads(c.inputs);
    // Together with the lookups below, this shows that each input gets exactly one entry and no
    // referenced but absent message gets any.
    EXPECT_EQ(threads.size(), c.inputs.size()) << c.name;
    for (const auto& [id, thread] : c.expected) {
      auto it = threads.find(MessageId(id));
      ASSERT_NE(it, threads.end()) << c.name << ": " << id;
      EXPECT_EQ(it->second, thread) << c.name << ": " << id;
    }
  }
}

}  // namespace
}  // namespace ostrakon::grouping
