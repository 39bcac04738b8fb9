#include "store/json_list.h"

#include <spdlog/spdlog.h>

#include "model/enum_json.h"
#include "text/charset.h"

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
bool plain_utf8(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return text::is_utf8(value);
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
  return parse_list(text, warn, [](const json::Value& v) { return as_enum<Flag>(v); });
}

std::vector<std::string> parse_strings(std::string_view text, bool warn) {
  return parse_list(text, warn, json::as_string);
}

}  // namespace ostrakon::store
