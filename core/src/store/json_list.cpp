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

}  // namespace

std::string json_vec(const std::vector<Address>& list) { return json::dump(to_json(list)); }
std::string json_vec(const std::vector<Flag>& list) { return json::dump(to_json(list)); }
std::string json_vec(const std::vector<std::string>& list) {
  return json::dump(json::Ordered(list));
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
