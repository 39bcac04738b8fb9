/*
 * Checks the typed getters of Args against one table of rows. A row pairs a JSON text with a
 * reader lambda and the string that must come out. The lambdas turn a successful read into text
 * and run turns a thrown ArgsError into its message, so values and refusals are compared in the
 * same way. A further case for a getter already covered needs only a row, while another getter
 * needs a lambda first.
 */
#include "commands/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrakon::commands {
namespace {

// Each case reads one argument `k` of command `cmd` and writes what it got
// as text, or the argument error.
struct Case {
  const char* args;
  // std::function lets lambdas of different closure types share this column.
  std::function<std::string(const Args&)> read;
  std::string expected;
};

// The prefix keeps a present value apart from an absent one: the text "none" would show as "some
// none".
std::string show(const std::optional<std::string>& v) { return v ? "some " + *v : "none"; }

// Only ArgsError becomes text; another exception, such as one for malformed JSON in a row, leaves
// the function and fails the test.
std::string run(const Case& c) {
  try {
    return c.read(Args("cmd", json::parse(c.args)));
  } catch (const ArgsError& e) {
    return e.what();
  }
}

const auto text = [](const Args& a) { return a.text("k"); };
const auto opt_text = [](const Args& a) { return show(a.optional_text("k")); };
// Brackets mark where elements end, so ["a","b"] gives [a][b] while ["ab"] would give [ab]. An
// empty list gives an empty string.
const auto list = [](const Args& a) {
  std::string out;
  for (const auto& s : a.text_list("k")) out += "[" + s + "]";
  return out;
};
const auto boolean = [](const Args& a) { return std::string(a.boolean("k") ? "true" : "false"); };
const auto integer = [](const Args& a) { return std::to_string(a.integer("k")); };
const auto mode = [](const Args& a) {
  switch (a.reply_mode("k")) {
    case compose::ReplyMode::Reply:
      return std::string("reply");
    case compose::ReplyMode::ReplyAll:
      return std::string("reply_all");
    case compose::ReplyMode::Forward:
      return std::string("forward");
  }
  return std::string("?");
};

// Must stay defined above kMissing, which is built from it: objects in one source file are
// initialised in order of definition.
const std::string kBad = "invalid args `k` for command `cmd`: ";
const std::string kMissing = kBad + "command cmd missing required key k";

TEST(Args, ReadsEachArgumentTypeAndRefusesTheRest) {
  // Null counts as absent for optional_text but is a type error for text. The integer rows
  // straddle the int64 maximum: 9223372036854775807 is read, and one more is an invalid value, not
  // an invalid type.
  const Case cases[] = {
      {R"({"k":"x"})", text, "x"},
      {R"({"k":""})", text, ""},
      {R"({})", text, kMissing},
      {R"({"k":null})", text, kBad + "invalid type: null, expected a string"},
      {R"({"k":5})", text, kBad + "invalid type: integer `5`, expected a string"},
      {R"({"other":"x"})", text, kMissing},
      {R"("not an object")", text, kMissing},

      {R"({"k":"x"})", opt_text, "some x"},
      {R"({"k":null})", opt_text, "none"},
      {R"({})", opt_text, "none"},
      {R"({"k":true})", opt_text, kBad + "invalid type: boolean `true`, expected a string"},

      {R"({"k":["a","b"]})", list, "[a][b]"},
      {R"({"k":[]})", list, ""},
      {R"({"k":"a"})", list, kBad + "invalid type: string \"a\", expected a sequence"},
      {R"({"k":["a",1]})", list, kBad + "invalid type: integer `1`, expected a string"},
      {R"({})", list, kMissing},

      {R"({"k":true})", boolean, "true"},
      {R"({"k":false})", boolean, "false"},
      {R"({"k":null})", boolean, kBad + "invalid type: null, expected a boolean"},
      {R"({"k":"true"})", boolean, kBad + "invalid type: string \"true\", expected a boolean"},

      {R"({"k":-5})", integer, "-5"},
      {R"({"k":9223372036854775807})", integer, "9223372036854775807"},
      {R"({"k":5.5})", integer, kBad + "invalid type: floating point `5.5`, expected i64"},
      {R"({"k":"5"})", integer, kBad + "invalid type: string \"5\", expected i64"},
      {R"({"k":9223372036854775808})", integer,
       kBad + "invalid value: integer `9223372036854775808`, expected i64"},

      {R"({"k":"reply"})", mode, "reply"},
      {R"({"k":"reply_all"})", mode, "reply_all"},
      {R"({"k":"forward"})", mode, "forward"},
      {R"({"k":"replyAll"})", mode,
       kBad + "unknown variant `replyAll`, expected one of `reply`, `reply_all`, `forward`"},

      // A key given twice: the last one counts.
      {R"({"k":"first","k":"second"})", text, "second"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.args;
}

}  // namespace
}  // namespace ostrakon::commands
