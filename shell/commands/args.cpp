/*
 * Looks up a call's arguments by key and converts them with the strict JSON readers, turning a
 * missing key or a reader's json::Error into an ArgsError that names the command and key. Required
 * values go through read_required; the optional ones call find themselves so that absence is no
 * error. The reader only refers to the call's JSON, which must outlive it.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace ostrakon::commands {

// A call of pin without its flag gives "invalid args `pinned` for command `pin`: command pin
// missing required key pinned".
ArgsError::ArgsError(std::string_view command, std::string_view key, std::string_view message)
    : std::runtime_error(
          fmt::format("invalid args `{}` for command `{}`: {}", key, command, message)) {}

std::string Args::missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

const json::Value* Args::find(std::string_view key) const {
  if (args_.type != json::Value::Type::Object) return nullptr;
  const json::Value* found = nullptr;
  // Runs to the end instead of stopping at the first match, which is what lets a later duplicate
  // win.
  for (const auto& m : args_.members) {
    if (m.first == key) found = &m.second;
  }
  return found;
}

const json::Value& Args::required(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) throw ArgsError(command_, key, missing_key_message(command_, key));
  return *v;
}

std::string Args::text(std::string_view key) const { return read_required(key, json::as_string); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const json::Value* v = find(key);
  // Only absence and null are forgiven; a number here still fails as an ill-typed argument.
  if (!v || v->is_null()) return std::nullopt;
  try {
    return json::as_string(*v);
  } catch (const json::Error& e) {
    throw ArgsError(command_, key, e.what());
  }
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  return read_required(key, json::as_string_list);
}

bool Args::boolean(std::string_view key) const { return read_required(key, json::as_bool); }

bool Args::optional_boolean(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return false;
  try {
    return json::as_bool(*v);
  } catch (const json::Error& e) {
    throw ArgsError(command_, key, e.what());
  }
}

int64_t Args::integer(std::string_view key) const { return read_required(key, json::as_i64); }

compose::ReplyMode Args::reply_mode(std::string_view key) const {
  return read_required(key, compose::reply_mode_from_json);
}

// The offset is checked before the limit is read, so it is reported first. A limit of 1000 passes
// and 1001 is refused. Both are known to be non-negative before the casts to size_t, where -1
// would become a huge number.
Args::Range Args::range() const {
  const int64_t offset = integer("offset");
  if (offset < 0) throw ArgsError(command_, "offset", "must not be negative");
  const int64_t limit = integer("limit");
  if (limit < 0 || limit > kRangeLimit)
    throw ArgsError(command_, "limit", fmt::format("must be within 0..{}", kRangeLimit));
  return {static_cast<size_t>(offset), static_cast<size_t>(limit)};
}

}  // namespace ostrakon::commands
