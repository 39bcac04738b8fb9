// What a file-dialog call asks for and how a queued answer reads back to
// the page.
#include <gtest/gtest.h>

#include <string>

#include "host/dialogs.h"
#include "json/strict.h"

namespace {

using ostrakon::host::dialog_answer_json;
using ostrakon::host::dialog_options;

TEST(DialogOptions, WrappedOrBareAndOnlyOfTheRightType) {
  struct Case {
    const char* what;
    std::string args;
    bool multiple;
    bool directory;
    // A missing title or path reads back as an empty string, the same as one given empty.
    std::string title;
    std::string default_path;
  };
  // When "options" is an object, it alone is read; otherwise the top-level keys are. Values are
  // not converted: "directory":1 stays false and "title":7 gives an empty title, not "7".
  const Case cases[] = {
      {"nothing asked", "{}", false, false, "", ""},
      {"wrapped in options",
       R"({"options":{"multiple":true,"directory":true,"title":"Файлы","defaultPath":"/home/a"}})",
       true, true, "Файлы", "/home/a"},
      {"bare", R"({"multiple":true,"title":"Save","defaultPath":"/tmp/x.eml"})", true, false,
       "Save", "/tmp/x.eml"},
      {"options wins over bare keys", R"({"options":{"title":"inner"},"title":"outer"})", false,
       false, "inner", ""},
      {"options that are not an object: the bare keys", R"({"options":3,"multiple":true})", true,
       false, "", ""},
      {"wrong types count as absent",
       R"({"multiple":"yes","directory":1,"title":7,"defaultPath":["/a"]})", false, false, "", ""},
      {"false stays false", R"({"options":{"multiple":false,"directory":false}})", false, false, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the raw argument text, and a value of the wrong type falls back to its default without
    // failing the call.
    auto o = dialog_options(c.args);
    EXPECT_EQ(o.multiple, c.multiple);
    EXPECT_EQ(o.directory, c.directory);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.default_path, c.default_path);
  }
}

TEST(DialogAnswer, APathAListOfPathsOrNull) {
  struct Case {
    std::string answer;
    std::string json;
  };
  // Only strings count as paths. A list keeps them in order and drops the rest, so
  // ["/a",3,null,"/b"] becomes ["/a","/b"]. An empty list stays a list, while a lone number,
  // boolean or object becomes null.
  const Case cases[] = {
      {R"("/home/a/x.pdf")", R"("/home/a/x.pdf")"},
      {R"("/home/a/say \"hi\".txt")", R"("/home/a/say \"hi\".txt")"},
      {R"(["/a","/b"])", R"(["/a","/b"])"},
      {R"(["/a",3,null,"/b"])", R"(["/a","/b"])"},
      {"[]", "[]"},
      {"null", "null"},
      {"42", "null"},
      {"true", "null"},
      {R"({"path":"/a"})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The answer is parsed and written out again, so quotes inside a path must be escaped anew.
    EXPECT_EQ(dialog_answer_json(ostrakon::json::parse(c.answer)), c.json);
  }
}

}  // namespace
