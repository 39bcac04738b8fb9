// The channel between the page and the host, without GTK: the per-launch
// token, the script that gives the top frame `window.__ostrakon`, and the
// reading of one message. WebKit hands the message handler to every frame
// (message frames too), so only a message that starts with the token,
// which lives in the top frame's script closure alone, is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrakon::host {

// 32 random bytes as 64 lower-case hex digits.
std::string new_token();

// The user script for the top frame: keeps `token` in a closure and defines
// the frozen `window.__ostrakon` with invoke(name, args) and
// listen(event, handler). `handler_name` is the script message handler.
std::string bridge_script(std::string_view token, std::string_view handler_name);

struct Call {
  std::string name;
  std::string args_json;
};

// A message is the token, the command name, a newline and the arguments as
// JSON text. The token is compared first, in constant time; none when it
// does not match (or the message has no name).
std::optional<Call> read_call(std::string_view message, std::string_view token);

// The name the bridge script polls with for waiting events.
inline constexpr std::string_view kEventPoll = "__events";

// Answers as the script reads them: "1" + JSON value, or "0" + error text.
std::string encode_value(std::string_view json);
std::string encode_error(std::string_view error);

}  // namespace ostrakon::host
