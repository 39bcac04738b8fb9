// Strict JSON reading shared by every record the engine reads: a document
// model that keeps duplicate keys (so a record can refuse its own field given
// twice while unknown keys may repeat), exact integer types, and the error
// texts our records promise ("missing field `x`", "duplicate field `x`",
// "invalid type: …, expected …", "invalid length N, expected …",
// "trailing characters"). Output goes through nlohmann::ordered_json.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrakon::json {

using Ordered = nlohmann::ordered_json;

// A reader failure; what() is the text without any position.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Member;

struct Value {
  enum class Type : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  int64_t integer = 0;    // Type::Int
  uint64_t unsigned_ = 0;  // Type::UInt: only values above INT64_MAX
  double number = 0;      // Type::Float
  std::string text;       // Type::String
  std::vector<Value> items;                            // Type::Array
  std::vector<Member> members;  // Type::Object, in document order, duplicates kept

  bool is_null() const { return type == Type::Null; }
  // The first member named `key`, or nullptr.
  const Value* find(std::string_view key) const;
};

// One key and its value (named like std::pair's fields).
struct Member {
  std::string first;
  Value second;
};

// Nesting deeper than this is refused ("recursion limit exceeded").
constexpr size_t kMaxDepth = 128;

// Parses one JSON document; surrounding whitespace is allowed, anything else
// after the value fails with "trailing characters".
Value parse(std::string_view text);

namespace detail {
// The same through nlohmann's SAX parser alone; parse() falls back to it for
// every document its own reader does not take, and tests compare the two.
Value parse_with_library(std::string_view text);
}  // namespace detail

// How a value is named in "invalid type" texts: null, boolean `true`,
// integer `5`, floating point `1.0`, string "x", sequence, map.
std::string describe(const Value& v);

[[noreturn]] void fail_type(const Value& v, std::string_view expected);
[[noreturn]] void fail_value(const Value& v, std::string_view expected);

std::string as_string(const Value& v);
bool as_bool(const Value& v);
int64_t as_i64(const Value& v);
uint64_t as_u64(const Value& v);
int32_t as_i32(const Value& v);
uint32_t as_u32(const Value& v);
uint16_t as_u16(const Value& v);
std::vector<std::string> as_string_list(const Value& v);

template <typename F>
auto as_list(const Value& v, F&& read) -> std::vector<decltype(read(v))> {
  if (v.type != Value::Type::Array) fail_type(v, "a sequence");
  std::vector<decltype(read(v))> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) out.push_back(read(item));
  return out;
}

// One record read from its object form, or from its array form with the
// values in field order.
class Record {
 public:
  // `fields` in declaration order. In the array form the first `array_min`
  // values must be present (default: all of them); more values than fields
  // fail with "trailing characters".
  Record(const Value& v, std::string_view struct_name, std::initializer_list<std::string_view> fields,
         std::optional<size_t> array_min = std::nullopt, bool allow_array = true);

  // The field's value, or nullptr when it is absent.
  const Value* field(std::string_view name) const;
  // The field's value; absent fails with "missing field `name`".
  const Value& required(std::string_view name) const;

  // Absent or null gives nullopt; otherwise `read` converts the value.
  template <typename F>
  auto optional(std::string_view name, F&& read) const
      -> std::optional<std::decay_t<decltype(read(std::declval<const Value&>()))>> {
    const Value* v = field(name);
    if (!v || v->is_null()) return std::nullopt;
    return read(*v);
  }

  bool is_array_form() const { return array_; }

 private:
  size_t index_of(std::string_view name) const;

  std::string struct_name_;
  std::vector<std::string_view> names_;
  std::vector<const Value*> values_;
  size_t array_min_;
  size_t array_size_ = 0;
  bool array_ = false;
};

// Compact output with non-ASCII written as UTF-8; invalid UTF-8 is replaced
// rather than failing.
std::string dump(const Ordered& j);

}  // namespace ostrakon::json
