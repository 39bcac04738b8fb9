// The JSON reader's own fast path against the library parser: for every
// input both give the same tree or the same error text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/strict.h"

namespace {

using ostrakon::json::Value;

// Parses each input twice, once by the normal entry point and once through the library, and aborts
// if the error texts or the trees differ. The trees are compared recursively, type first, with
// array items and object members matched by position, so a different member order counts as a
// difference.
bool same(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Value::Type::Null:
      return true;
    case Value::Type::Bool:
      return a.boolean == b.boolean;
    case Value::Type::Int:
      return a.integer == b.integer;
    case Value::Type::UInt:
      return a.unsigned_ == b.unsigned_;
    case Value::Type::Float:
      // Since 0.0 == -0.0 holds, the sign bit is compared too, or a lost minus sign would pass.
      return a.number == b.number && std::signbit(a.number) == std::signbit(b.number);
    case Value::Type::String:
      return a.text == b.text;
    case Value::Type::Array:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
      return true;
    case Value::Type::Object:
      if (a.members.size() != b.members.size()) return false;
      for (size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first ||
            !same(a.members[i].second, b.members[i].second))
          return false;
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Value fast, slow;
  // The dash stands for no error, so one parser failing alone shows up as unequal texts. When both
  // fail, both values keep their default state.
  std::string fast_error = "-", slow_error = "-";
  try {
    fast = ostrakon::json::parse(text);
  } catch (const ostrakon::json::Error& e) {
    fast_error = e.what();
  }
  try {
    slow = ostrakon::json::detail::parse_with_library(text);
  } catch (const ostrakon::json::Error& e) {
    slow_error = e.what();
  }
  if (fast_error != slow_error || !same(fast, slow)) std::abort();
  return 0;
}
