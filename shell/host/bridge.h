// The channel between the page and the host, without GTK: the per-launch
// token, the script that gives the top frame `window.__ostrakon`, and the
// judging of one call. A call is an HTTP request on the application's own
// scheme, answered with the command's bytes as they are; no JavaScript value
// crosses into the host and none is made by it. Only the top frame's script
// holds the token, in its closure, and only a request from the
// application's own origin that carries it is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrakon::host {

// 32 random bytes as 64 lower-case hex digits.
std::string new_token();

// Where the page sends its calls, on the application's own origin.
inline constexpr std::string_view kBridgePath = "/bridge";
inline constexpr std::string_view kTokenHeader = "X-Ostrakon-Token";

// The user script for the top frame: keeps `token` in a closure and defines
// the frozen `window.__ostrakon` with invoke(name, args) and
// listen(event, handler), both over `fetch` to `endpoint`.
std::string bridge_script(std::string_view token, std::string_view endpoint);

struct Call {
  std::string name;
  std::string args_json;
};

// What the host knows of one request to the bridge path. A header the
// request did not carry is none.
struct BridgeRequest {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token;
  std::string_view body;
};

enum class Verdict : uint8_t {
  // Not from the application's own page with its token: nothing runs.
  Refused,
  // From the page, but the body is not a call.
  NotACall,
  Admitted,
};

struct Judged {
  Verdict verdict;
  Call call;
};

// Admitted: a POST from the same origin (no Origin header, or exactly
// `origin`) whose token header matches (compared in constant time), with a
// body of the command name, a newline and the arguments as JSON text. A
// frame of another origin, sandboxed message frames included ("null"), is
// refused whatever token it carries.
Judged judge_request(const BridgeRequest& request, std::string_view token, std::string_view origin);

// The two halves of that judgement: whether the request comes from the page
// with its token (its body not looked at), and the call its body holds.
bool from_page(const BridgeRequest& request, std::string_view token, std::string_view origin);
std::optional<Call> read_call(std::string_view body);

// The texts of the two ways a request is turned away.
inline constexpr std::string_view kRefused = "bridge: refused";
inline constexpr std::string_view kNotACall =
    "bridge: not a call (expected the command name, a newline and JSON arguments)";

// The name the bridge script polls with for waiting events.
inline constexpr std::string_view kEventPoll = "__events";

// HTTP statuses of an answer: the command's JSON value, the command's error
// text, a request turned away.
inline constexpr int kStatusValue = 200;
inline constexpr int kStatusError = 422;
inline constexpr int kStatusRefused = 403;

}  // namespace ostrakon::host
