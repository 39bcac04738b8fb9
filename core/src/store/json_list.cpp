#include "store/json_list.h"

#include <spdlog/spdlog.h>

namespace ostrakon::store {

namespace {

template <typename F>
auto parse_list(std::string_view text, bool warn, F&& read_item)
    -> std::vector<decltype(read_item(std::declval<const json::Value&>()))> {
  if (text.empty() || text == "[]") return {};
  try {
    return json::as_list(json::parse(text), read_item);
  } catch (const std::exception& e) {  // json::Error and the parser's own
    if (warn) spdlog::warn("parse_vec: повреждённый JSON в store, деградирую в []: {}", e.what());
    return {};
  }
}

// Every message write encodes seven lists; building a JSON tree for each and
// dumping it was a tenth of an upsert. Texts are written straight into the
// output when they are valid UTF-8 and need no escape, which is what the
// JSON library writes for them too; any other text goes through the library,
// so escapes and replaced bytes stay exactly its own.
bool plain_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto continuation = [&](const unsigned char* q, unsigned char lo, unsigned char hi) {
    return q < end && *q >= lo && *q <= hi;
  };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!continuation(p + 1, 0x80, 0xBF)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (!continuation(p + 1, lo, hi) || !continuation(p + 2, 0x80, 0xBF)) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!continuation(p + 1, lo, hi) || !continuation(p + 2, 0x80, 0xBF) ||
          !continuation(p + 3, 0x80, 0xBF))
        return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

void append_string(std::string& out, std::string_view text) {
  if (plain_utf8(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += json::dump(json::Ordered(std::string(text)));
  }
}

template <typename T, typename F>
std::string write_list(const std::vector<T>& list, F&& write_item) {
  std::string out;
  out.reserve(2 + list.size() * 48);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_item(out, list[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string json_vec(const std::vector<Address>& list) {
  return write_list(list, [](std::string& out, const Address& a) {
    out += "{\"name\":";
    if (a.name) {
      append_string(out, *a.name);
    } else {
      out += "null";
    }
    out += ",\"address\":";
    append_string(out, a.address);
    out += '}';
  });
}
std::string json_vec(const std::vector<Flag>& list) {
  return write_list(list, [](std::string& out, Flag f) { append_string(out, to_text(f)); });
}
std::string json_vec(const std::vector<std::string>& list) {
  return write_list(list, [](std::string& out, const std::string& s) { append_string(out, s); });
}

std::vector<Address> parse_addresses(std::string_view text, bool warn) {
  return parse_list(text, warn, address_from_json);
}

std::vector<Flag> parse_flags(std::string_view text, bool warn) {
  return parse_list(text, warn, [](const json::Value& v) { return json::as_enum<Flag>(v); });
}

std::vector<std::string> parse_strings(std::string_view text, bool warn) {
  return parse_list(text, warn, json::as_string);
}

}  // namespace ostrakon::store
