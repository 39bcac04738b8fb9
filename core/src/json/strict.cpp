#include "json/strict.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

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
  bool key(json::string_t& k) {
    stack_.back()->members.push_back(Member{std::move(k), Value{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Type::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (complete_) throw Error("trailing characters");
    std::string what = ex.what();
    if (last_token.empty() || what.find("end of input") != std::string::npos) {
      throw Error("EOF while parsing a value");
    }
    throw Error("expected value");
  }

 private:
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

  std::vector<Value*> stack_;
  bool complete_ = false;
};

std::string format_float(double f) {
  if (std::isfinite(f) && std::floor(f) == f && std::fabs(f) < 1e16) {
    return fmt::format("{:.1f}", f);
  }
  return fmt::format("{}", f);
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value parse(std::string_view text) {
  Builder builder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                            true);
  return std::move(builder.root);
}

std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return fmt::format("boolean `{}`", v.boolean);
    case Value::Type::Int: return fmt::format("integer `{}`", v.integer);
    case Value::Type::UInt: return fmt::format("integer `{}`", v.unsigned_);
    case Value::Type::Float: return fmt::format("floating point `{}`", format_float(v.number));
    case Value::Type::String: return "string " + debug_quote(v.text);
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "value";
}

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
      if (n >= 0 && static_cast<uint64_t>(n) <= std::numeric_limits<T>::max()) {
        return static_cast<T>(n);
      }
    }
    fail_value(v, name);
  }
  if (v.type == Value::Type::UInt) {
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
    if (array_size_ > names_.size()) throw Error("trailing characters");
    for (size_t i = 0; i < array_size_; ++i) values_[i] = &v.items[i];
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
  throw std::logic_error("unknown field " + std::string(name));
}

const Value* Record::field(std::string_view name) const { return values_[index_of(name)]; }

const Value& Record::required(std::string_view name) const {
  const Value* v = field(name);
  if (!v) throw Error(fmt::format("missing field `{}`", name));
  return *v;
}

std::string dump(const Ordered& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrakon::json
