// The argument reader of the command layer: each argument is read by its
// camelCase key from the call's JSON object, with the argument types of the
// command table. A missing or ill-typed argument fails the call before its
// handler does any engine work.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compose/reply.h"
#include "json/strict.h"

namespace ostrakon::commands {

// The shell's argument error; what() is the text the call answers:
// "invalid args `{key}` for command `{command}`: {reader's message}".
class ArgsError : public std::runtime_error {
 public:
  ArgsError(std::string_view command, std::string_view key, std::string_view message);
};

// The most rows one range of a long list gives: a few screens, so that an
// answer stays far below the whole list of a large store.
constexpr int64_t kRangeLimit = 1000;

// Reads the arguments of one call. Handlers read them in the order of the
// table's argument column, so the first bad one is the one reported.
class Args {
 public:
  // A value that is not an object holds no keys.
  Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  // A JSON string.
  std::string text(std::string_view key) const;
  // A string or null; a missing key counts as null.
  std::optional<std::string> optional_text(std::string_view key) const;
  // An array of strings.
  std::vector<std::string> text_list(std::string_view key) const;
  // true or false; null is refused.
  bool boolean(std::string_view key) const;
  // true or false; null or a missing key counts as false.
  bool optional_boolean(std::string_view key) const;
  // An integer within the signed 64-bit range; fractions are refused.
  int64_t integer(std::string_view key) const;
  // "reply", "reply_all" or "forward".
  compose::ReplyMode reply_mode(std::string_view key) const;
  // "offset" and "limit" of a range of a long list: an offset not below 0
  // and a limit within 0..kRangeLimit.
  struct Range {
    size_t offset = 0;
    size_t limit = 0;
  };
  Range range() const;

  // A record through its own reader (settings::from_value and the like);
  // the reader's json::Error becomes the argument error.
  template <typename F>
  auto record(std::string_view key, F&& read) const
      -> decltype(read(std::declval<const json::Value&>())) {
    return read_required(key, std::forward<F>(read));
  }

  // "command {} missing required key {}".
  static std::string missing_key_message(std::string_view command, std::string_view key);

 private:
  // The value under `key`, or nullptr. With a key given twice the last one
  // counts, as a JSON object read into a map keeps it.
  const json::Value* find(std::string_view key) const;
  const json::Value& required(std::string_view key) const;

  template <typename F>
  auto read_required(std::string_view key, F&& read) const {
    const json::Value& v = required(key);
    try {
      return read(v);
    } catch (const json::Error& e) {
      throw ArgsError(command_, key, e.what());
    }
  }

  std::string command_;
  const json::Value& args_;
};

}  // namespace ostrakon::commands
