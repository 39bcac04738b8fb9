#include "json/strict.h"

#include <gtest/gtest.h>

namespace ostrakon::json {
namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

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
  std::string deep(200, '[');
  EXPECT_EQ(error_of([&] { parse(deep); }), "recursion limit exceeded");
}

TEST(StrictJson, RecordRefusesOwnDuplicatesButSkipsUnknownOnes) {
  auto read = [](const char* text) {
    Value v = parse(text);
    Record r(v, "Pair", {"a", "b"});
    return std::to_string(as_i64(r.required("a"))) + "/" +
           std::to_string(r.optional("b", as_i64).value_or(-1));
  };
  EXPECT_EQ(read(R"({"a":1,"b":2})"), "1/2");
  EXPECT_EQ(read(R"({"a":1})"), "1/-1");
  EXPECT_EQ(read(R"({"a":1,"b":null})"), "1/-1");
  EXPECT_EQ(read(R"({"x":[1,{"a":1,"a":2}],"x":"again","a":3})"), "3/-1");
  EXPECT_EQ(read(R"([1,2])"), "1/2");
  EXPECT_EQ(error_of([&] { read(R"({"a":1,"a":2})"); }), "duplicate field `a`");
  EXPECT_EQ(error_of([&] { read(R"({"b":1})"); }), "missing field `a`");
  EXPECT_EQ(error_of([&] { read(R"([1])"); }), "invalid length 1, expected struct Pair with 2 elements");
  EXPECT_EQ(error_of([&] { read(R"([1,2,3])"); }), "trailing characters");
  EXPECT_EQ(error_of([&] { read(R"("x")"); }), "invalid type: string \"x\", expected struct Pair");
  EXPECT_EQ(error_of([&] { read(R"({"a":1.5})"); }), "invalid type: floating point `1.5`, expected i64");
}

TEST(StrictJson, DumpIsCompactUtf8AndOrdered) {
  Ordered j = Ordered::object();
  j["z"] = "ж";
  j["a"] = nullptr;
  j["m"] = Ordered::array({1, true});
  EXPECT_EQ(dump(j), R"({"z":"ж","a":null,"m":[1,true]})");
  Ordered bad = std::string("\xff");
  EXPECT_EQ(dump(bad), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace ostrakon::json
