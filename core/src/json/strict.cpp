/*
 * Turns JSON text into a tree of Value nodes and reads typed data out of it. parse() first tries
 * FastReader; if that refuses, the text is read again from the start by nlohmann's SAX parser
 * feeding Builder, which yields the tree or throws Error. The converters then check a node's type
 * and range, and Record matches an object or array against a fixed list of fields. A Record keeps
 * pointers into the Value it was built from, so that Value must outlive it and stay unmodified.
 */
#include "json/strict.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "text/charset.h"
#include "text/quote.h"

namespace ostrakon::json {
namespace {

// Builds a Value tree from nlohmann's SAX events, keeping duplicate keys.
class Builder {
 public:
  using json = nlohmann::json;

  Value root;

  bool null() { return add(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.type = Value::Type::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    Value v;
    v.type = Value::Type::Int;
    v.integer = n;
    return add(std::move(v));
  }
  // The library reports non-negative integers here, so those that fit are stored as Int: 5 becomes
  // Int, 9223372036854775808 becomes UInt. Readers can therefore rely on UInt meaning "too big for
  // int64_t".
  bool number_unsigned(json::number_unsigned_t n) {
    Value v;
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      v.type = Value::Type::Int;
      v.integer = static_cast<int64_t>(n);
    } else {
      v.type = Value::Type::UInt;
      v.unsigned_ = n;
    }
    return add(std::move(v));
  }
  bool number_float(json::number_float_t f, const json::string_t&) {
    Value v;
    v.type = Value::Type::Float;
    v.number = f;
    return add(std::move(v));
  }
  bool string(json::string_t& s) {
    Value v;
    v.type = Value::Type::String;
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Type::Object); }
  // Appends the key with a null placeholder, which the next value event overwrites through
  // place(). Appending without a lookup is what keeps duplicates.
  bool key(json::string_t& k) {
    stack_.back()->members.push_back(Member{std::move(k), Value{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Type::Array); }
  bool end_array() { return close(); }
  // Throws instead of returning false, so the failure leaves sax_parse as an Error. The order of
  // tests matters: once the top-level value is complete, any further problem is trailing text,
  // whatever the library calls it.
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (complete_) throw Error("trailing characters");
    std::string what = ex.what();
    // "[1," ends too early and reports EOF, while "[1,]" meets an unexpected token and reports
    // "expected value".
    if (last_token.empty() || what.find("end of input") != std::string::npos) {
      throw Error("EOF while parsing a value");
    }
    throw Error("expected value");
  }

 private:
  // Puts a value where the parse currently stands: the root, the end of the open array, or the
  // last key of the open object. The returned address lets open() push a container that is already
  // in its final place.
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* top = stack_.back();
    if (top->type == Value::Type::Array) {
      top->items.push_back(std::move(v));
      return &top->items.back();
    }
    top->members.back().second = std::move(v);
    return &top->members.back().second;
  }
  bool add(Value v) {
    place(std::move(v));
    if (stack_.empty()) complete_ = true;
    return true;
  }
  bool open(Value::Type type) {
    // Checked before the push, so 128 open containers are accepted and the 129th is refused.
    if (stack_.size() >= kMaxDepth) throw Error("recursion limit exceeded");
    Value v;
    v.type = type;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  // The open containers, outermost first, as pointers into the tree under root. They stay valid
  // because only the innermost container's vector grows; a parent gets its next element after the
  // child has been popped.
  std::vector<Value*> stack_;
  bool complete_ = false;
};

// The common case read directly: a well-formed document, its strings copied
// a run at a time (a draft argument carries tens of megabytes of base64,
// which the library's lexer copies a byte at a time). It takes only what the
// library parser takes and builds the same tree; anything else (malformed
// text, nesting past the limit, a byte-order mark, integers beyond 64 bits,
// floats out of range) it hands back, and the library parser then gives the
// result or the error text.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // On false, `out` may hold a partly built tree and must be discarded. Text after the value also
  // gives false, so the library parser produces the error for it.
  bool read(Value& out) {
    skip_ws();
    if (!value(out, 0)) return false;
    skip_ws();
    return p_ == end_;
  }

 private:
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Does not look at what follows the word: "truex" passes here, and the caller then refuses the
  // 'x'.
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // `v` must be a fresh Value, since null sets nothing and false relies on the default of
  // `boolean`. `depth` counts the containers around this value.
  bool value(Value& v, size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(v, depth);
      case '[':
        return array(v, depth);
      case '"':
        v.type = Value::Type::String;
        return string(v.text);
      case 't':
        v.type = Value::Type::Bool;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.type = Value::Type::Bool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number(v);
    }
  }

  bool object(Value& v, size_t depth) {
    // The outermost container has depth 0, so this admits 128 levels, the same as Builder::open.
    // Returning false rather than throwing lets the library parser report the error.
    if (depth >= kMaxDepth) return false;
    v.type = Value::Type::Object;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    while (true) {
      if (p_ == end_ || *p_ != '"') return false;
      v.members.push_back(Member{});
      // The reference survives the nested reads, because they only grow vectors inside m.second,
      // never v.members.
      Member& m = v.members.back();
      if (!string(m.first)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      if (!value(m.second, depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      // The loop now demands a quote, so a trailing comma as in {"a":1,} is refused.
      skip_ws();
    }
  }

  bool array(Value& v, size_t depth) {
    if (depth >= kMaxDepth) return false;
    v.type = Value::Type::Array;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      v.items.emplace_back();
      // After a comma a ']' ends up in number(), which refuses it, so "[1,]" fails as well.
      if (!value(v.items.back(), depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_ws();
    }
  }

  // Reads exactly four digits of either case, most significant first: "00e9" gives 0xE9.
  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Expects p_ on the opening quote and appends to `out`, which must start empty. Each round
  // copies one run of plain bytes, then handles the byte that stopped it: the closing quote, an
  // escape, or a control character, which is refused.
  bool string(std::string& out) {
    ++p_;
    while (true) {
      const char* run = p_;
      bool ascii = true;
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        // Only notes that the run needs a UTF-8 check, so pure ASCII runs skip that second pass.
        if (c >= 0x80) ascii = false;
        ++p_;
      }
      if (p_ == end_) return false;
      const std::string_view piece(run, static_cast<size_t>(p_ - run));
      // A run ends at an ASCII byte, so it holds whole sequences only.
      if (!ascii && !text::is_utf8(piece)) return false;
      out.append(piece);
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || p_ == end_) return false;
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Walks the JSON number grammar by hand before converting, because from_chars alone would also
  // take forms JSON forbids, such as "01" or "1.".
  bool number(Value& v) {
    const char* start = p_;
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    // Nothing may follow a leading zero within the integer part: for "01" the reader stops after
    // the 0 and the caller refuses the 1.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
      is_float = true;
    }
    if (is_float) {
      double d = 0;
      const auto r = std::from_chars(start, p_, d);
      if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
      v.type = Value::Type::Float;
      v.number = d;
      return true;
    }
    uint64_t magnitude = 0;
    for (const char* q = negative ? start + 1 : start; q < int_end; ++q) {
      const auto d = static_cast<uint64_t>(*q - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. At
      // 1844674407370955161 a next digit of 5 still fits and gives the largest uint64_t; a 6 is
      // refused.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      magnitude = magnitude * 10 + d;
    }
    constexpr auto kMaxI64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
      // The negative range reaches one further than the positive. That extra value, 2^63, is
      // mapped to min() directly because it does not fit in int64_t before negation.
      if (magnitude > kMaxI64 + 1) return false;
      v.type = Value::Type::Int;
      v.integer = magnitude == kMaxI64 + 1 ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(magnitude);
    } else if (magnitude <= kMaxI64) {
      v.type = Value::Type::Int;
      v.integer = static_cast<int64_t>(magnitude);
    } else {
      v.type = Value::Type::UInt;
      v.unsigned_ = magnitude;
    }
    return true;
  }

  // The next unread byte. The text need not end in a null byte, so p_ has to be compared with end_
  // before it is read.
  const char* p_;
  const char* end_;
};

std::string format_float(double f) {
  // Keeps whole numbers recognisable as floats: 1.0 prints as "1.0", where plain "{}" would give
  // "1". From 1e16 on, the shortest form is used instead of a long row of digits.
  if (std::isfinite(f) && std::floor(f) == f && std::fabs(f) < 1e16) {
    return fmt::format("{:.1f}", f);
  }
  return fmt::format("{}", f);
}

}  // namespace

// With duplicate keys the first one wins. The pointer is into `members` and is lost when that
// vector changes.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value parse(std::string_view text) {
  {
    Value fast;
    if (FastReader(text).read(fast)) return fast;
  }
  return detail::parse_with_library(text);
}

Value detail::parse_with_library(std::string_view text) {
  Builder builder;
  // The final `true` makes the library treat text after the value as an error. The result is not
  // examined because Builder::parse_error throws.
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::json::input_format_t::json, true);
  return std::move(builder.root);
}

std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case Value::Type::Int:
      return fmt::format("integer `{}`", v.integer);
    case Value::Type::UInt:
      return fmt::format("integer `{}`", v.unsigned_);
    case Value::Type::Float:
      return fmt::format("floating point `{}`", format_float(v.number));
    case Value::Type::String:
      return "string " + text::debug_quote(v.text);
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return "value";
}

// For a value of the wrong kind; fail_value is for one of the right kind that is out of range.
void fail_type(const Value& v, std::string_view expected) {
  throw Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

void fail_value(const Value& v, std::string_view expected) {
  throw Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

std::string as_string(const Value& v) {
  if (v.type != Value::Type::String) fail_type(v, "a string");
  return v.text;
}

bool as_bool(const Value& v) {
  if (v.type != Value::Type::Bool) fail_type(v, "a boolean");
  return v.boolean;
}

namespace {

template <typename T>
T as_integer(const Value& v, std::string_view name) {
  if (v.type == Value::Type::Int) {
    int64_t n = v.integer;
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) {
        return static_cast<T>(n);
      }
    } else {
      // The sign is tested before the cast, which would turn -1 into a huge positive number.
      if (n >= 0 && static_cast<uint64_t>(n) <= std::numeric_limits<T>::max()) {
        return static_cast<T>(n);
      }
    }
    fail_value(v, name);
  }
  if (v.type == Value::Type::UInt) {
    // A UInt is above INT64_MAX, so no other target type can hold it.
    if constexpr (std::is_same_v<T, uint64_t>) return v.unsigned_;
    fail_value(v, name);
  }
  fail_type(v, name);
}

}  // namespace

int64_t as_i64(const Value& v) { return as_integer<int64_t>(v, "i64"); }
uint64_t as_u64(const Value& v) { return as_integer<uint64_t>(v, "u64"); }
int32_t as_i32(const Value& v) { return as_integer<int32_t>(v, "i32"); }
uint32_t as_u32(const Value& v) { return as_integer<uint32_t>(v, "u32"); }
uint16_t as_u16(const Value& v) { return as_integer<uint16_t>(v, "u16"); }

std::vector<std::string> as_string_list(const Value& v) { return as_list(v, as_string); }

// Fills one pointer slot per field, with nullptr for absent ones. The field names are kept as
// views, so their text must outlive the Record.
Record::Record(const Value& v, std::string_view struct_name,
               std::initializer_list<std::string_view> fields, std::optional<size_t> array_min,
               bool allow_array)
    : struct_name_(struct_name),
      names_(fields),
      values_(fields.size(), nullptr),
      array_min_(array_min.value_or(fields.size())) {
  if (v.type == Value::Type::Object) {
    for (const auto& [key, value] : v.members) {
      for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == key) {
          // A slot already filled means the key came twice. A null value fills its slot too, so it
          // counts as given; keys outside the list match nothing and may repeat.
          if (values_[i]) throw Error(fmt::format("duplicate field `{}`", key));
          values_[i] = &value;
          break;
        }
      }
    }
    return;
  }
  if (v.type == Value::Type::Array && allow_array) {
    array_ = true;
    array_size_ = v.items.size();
    // Must come before the loop below, as values_ has only one slot per field.
    if (array_size_ > names_.size()) throw Error("trailing characters");
    for (size_t i = 0; i < array_size_; ++i) values_[i] = &v.items[i];
    // Between array_min_ and the full count, the missing tail stays nullptr and reads as absent.
    // The error names the full count, not the minimum: one value for three fields gives "invalid
    // length 1, expected struct … with 3 elements".
    if (array_size_ < array_min_) {
      std::string with = fmt::format("struct {} with {} element{}", struct_name_, names_.size(),
                                     names_.size() == 1 ? "" : "s");
      throw Error(fmt::format("invalid length {}, expected {}", array_size_, with));
    }
    return;
  }
  fail_type(v, "struct " + struct_name_);
}

size_t Record::index_of(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  // Asking for a name that was not passed to the constructor is a programming error, so it is not
  // reported as a json::Error.
  throw std::logic_error("unknown field " + std::string(name));
}

const Value* Record::field(std::string_view name) const { return values_[index_of(name)]; }

// An explicit null counts as present and is returned; rejecting it is left to the converter.
const Value& Record::required(std::string_view name) const {
  const Value* v = field(name);
  if (!v) throw Error(fmt::format("missing field `{}`", name));
  return *v;
}

std::string dump(const Ordered& j) {
  // The -1 selects output without line breaks, and `false` leaves non-ASCII characters unescaped.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrakon::json
