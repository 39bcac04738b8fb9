/*
 * Tests strict JSON reading and writing, including the exact error texts. `parse` builds a `Value`
 * tree, the `as_…` readers take integers from it without conversion, and `Record` reads named
 * fields from an object or, by position, from an array. The project's own parser is also compared
 * with a library-backed one over many valid and broken inputs, and `dump` is checked for key order
 * and for invalid UTF-8.
 */
#include "json/strict.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "model/enums.h"

namespace ostrakon::json {
namespace {

// Turns success into a fixed marker, so that a table can compare outcomes as plain strings.
// Exceptions other than `Error` pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

// A number written with a fraction or exponent is refused even when it is whole, as `1.0` and
// `1e0` show. 9223372036854775808 is one above the largest `int64_t`; it still parses, and the
// error comes from the reader.
TEST(StrictJson, IntegerReadersAreExact) {
  struct Case {
    const char* json;
    const char* i64_error;  // nullptr: reads
    const char* u32_error;
  } cases[] = {
      {"7", nullptr, nullptr},
      {"1.0", "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected u32"},
      {"1e0", "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected u32"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected u32"},
      {"-1", nullptr, "invalid value: integer `-1`, expected u32"},
      {"4294967296", nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"null", "invalid type: null, expected i64", "invalid type: null, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected i64",
       "invalid type: string \"5\", expected u32"},
      {"true", "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    Value v = parse(c.json);
    std::string i64 = error_of([&] { as_i64(v); });
    std::string u32 = error_of([&] { as_u32(v); });
    EXPECT_EQ(i64, c.i64_error ? c.i64_error : "<no error>") << c.json;
    EXPECT_EQ(u32, c.u32_error ? c.u32_error : "<no error>") << c.json;
  }
  // The outermost values that fit must be read without rounding, which a detour through `double`
  // could not promise.
  EXPECT_EQ(as_i64(parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(as_u64(parse("18446744073709551615")), UINT64_MAX);
}

TEST(StrictJson, DocumentLevelErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{} x", "trailing characters"},
      {"[1] [2]", "trailing characters"},
      {"  {}  ", "<no error>"},
      {"", "EOF while parsing a value"},
      {"{\"a\":", "EOF while parsing a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { parse(c.json); }), c.error) << c.json;
  // The input also ends too early, but the depth limit is reported first, so the parser gives up
  // before it reaches the end.
  std::string deep(200, '[');
  EXPECT_EQ(error_of([&] { parse(deep); }), "recursion limit exceeded");
}

TEST(StrictJson, RecordRefusesOwnDuplicatesButSkipsUnknownOnes) {
  // Shows both fields as "a/b", with -1 standing for a `b` that is missing or null.
  auto read = [](const char* text) {
    Value v = parse(text);
    Record r(v, "Pair", {"a", "b"});
    return std::to_string(as_i64(r.required("a"))) + "/" +
           std::to_string(r.optional("b", as_i64).value_or(-1));
  };
  EXPECT_EQ(read(R"({"a":1,"b":2})"), "1/2");
  EXPECT_EQ(read(R"({"a":1})"), "1/-1");
  EXPECT_EQ(read(R"({"a":1,"b":null})"), "1/-1");
  // The unknown `x` appears twice and holds a duplicate `a` of its own; neither counts against the
  // record's own `a`.
  EXPECT_EQ(read(R"({"x":[1,{"a":1,"a":2}],"x":"again","a":3})"), "3/-1");
  // An array fills the fields in declared order. One that is too short is reported by its length,
  // one that is too long as trailing characters.
  EXPECT_EQ(read(R"([1,2])"), "1/2");
  EXPECT_EQ(error_of([&] { read(R"({"a":1,"a":2})"); }), "duplicate field `a`");
  EXPECT_EQ(error_of([&] { read(R"({"b":1})"); }), "missing field `a`");
  EXPECT_EQ(error_of([&] { read(R"([1])"); }),
            "invalid length 1, expected struct Pair with 2 elements");
  EXPECT_EQ(error_of([&] { read(R"([1,2,3])"); }), "trailing characters");
  EXPECT_EQ(error_of([&] { read(R"("x")"); }), "invalid type: string \"x\", expected struct Pair");
  EXPECT_EQ(error_of([&] { read(R"({"a":1.5})"); }),
            "invalid type: floating point `1.5`, expected i64");
}

// The whole tree, or the error text, as one string to compare.
std::string shape(const std::function<Value()>& parse_fn) {
  // The lambda calls itself for nested values, so it needs a named type that it can capture by
  // reference.
  std::function<std::string(const Value&)> show = [&](const Value& v) -> std::string {
    switch (v.type) {
      case Value::Type::Array: {
        std::string s = "[";
        for (const auto& i : v.items) s += show(i) + ",";
        return s + "]";
      }
      case Value::Type::Object: {
        std::string s = "{";
        // Members are printed in stored order, so two trees that differ just in key order do not
        // compare equal.
        for (const auto& [k, m] : v.members) s += debug_quote(k) + ":" + show(m) + ",";
        return s + "}";
      }
      case Value::Type::Float:
        // Hexadecimal notation shows a double exactly, so results that differ in the last bit or
        // in the sign of zero stay distinguishable.
        return fmt::format("float {:a}", v.number);
      default:
        return describe(v);
    }
  };
  try {
    return show(parse_fn());
  } catch (const Error& e) {
    // The prefix keeps a refusal from matching a parsed tree, and including the message makes both
    // parsers agree on the wording too.
    return std::string("error: ") + e.what();
  }
}

TEST(StrictJson, OwnReaderAgreesWithTheLibrary) {
  // No expected results are listed, because the library-backed parser supplies them. The element
  // type is `std::string` so that one case can carry a NUL byte, with its length of 5 given
  // explicitly.
  const std::string cases[] = {
      R"({"a":[1,-2,0,-0,1.5,-0.0,1e2,1E-2,2.5e+3,true,false,null],"b":{},"c":[]})",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e400",
      "1e-400",
      "0.1",
      "123456789012345678901234567890.5",
      R"("\u0000\u00e9\u20AC\ud83d\ude00\/\b\f\n\r\t")",
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\u12")",
      R"("\x")",
      "\"a\x01\"",
      "\"\x7f\"",
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xC0\xAF\"",
      "\xEF\xBB\xBF{}",
      " \t\r\n[ 1 , 2 ] \n",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "tru",
      "truex",
      "nul",
      "[",
      "{",
      "\"abc",
      "[1 2]",
      "{} {}",
      "",
      "  ",
      "/* c */ 1",
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),
      R"({"k":1,"k":2,"k":{"k":[]}})",
      std::string("\"a\0b\"", 5),
      "[1e5, -1E+5, 0e0]",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(shape([&] { return parse(text); }),
              shape([&] { return detail::parse_with_library(text); }))
        << debug_quote(text);
  }
}

TEST(StrictJson, DumpIsCompactUtf8AndOrdered) {
  // The keys are added as z, a, m and must come out that way, not sorted.
  Ordered j = Ordered::object();
  j["z"] = "ж";
  j["a"] = nullptr;
  j["m"] = Ordered::array({1, true});
  EXPECT_EQ(dump(j), R"({"z":"ж","a":null,"m":[1,true]})");
  // 0xFF cannot occur in UTF-8; it is written as U+FFFD, the bytes EF BF BD, and does not make the
  // dump fail.
  Ordered bad = std::string("\xff");
  EXPECT_EQ(dump(bad), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace ostrakon::json
