/*
 * Makes the launch token, writes it into the page's script and checks it on requests that come
 * back. A request is judged by its sender first, through from_page, and only then is its body
 * split into a name and arguments. The script and the checks must agree on the header name and the
 * body's layout.
 */
#include "host/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace ostrakon::host {

std::string new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes for the token");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: byte 0xA7 adds "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// In the script, poll calls itself again after each batch and waits 1000 ms after a failed call.
// It starts with the first listen and goes on even when the handlers are removed. Handlers are
// copied before an event is passed on, so one may unsubscribe while it runs.
std::string bridge_script(std::string_view token, std::string_view endpoint) {
  // The page's own code runs after this and may replace window.fetch; the
  // token only ever goes through the original, held here.
  std::string script = R"JS((() => {
  const token = "@TOKEN@";
  const endpoint = "@ENDPOINT@";
  const send = window.fetch.bind(window);
  const listeners = new Map();
  let polling = false;
  const call = (name, args) =>
    send(endpoint, {
      method: "POST",
      cache: "no-store",
      headers: { "@HEADER@": token, "Content-Type": "text/plain;charset=UTF-8" },
      body: String(name) + "\n" + JSON.stringify(args === undefined ? {} : args),
    }).then((r) => (r.ok ? r.json() : r.text().then((text) => { throw text; })));
  const poll = () =>
    call("@POLL@").then(
      (batch) => {
        for (const { event, payload } of batch) {
          for (const h of [...(listeners.get(event) || [])]) {
            try { h(payload); } catch (e) { console.error(e); }
          }
        }
        poll();
      },
      () => setTimeout(poll, 1000));
  const api = Object.freeze({
    invoke: (name, args) => call(name, args),
    listen: (event, fn) => {
      if (typeof fn !== "function") throw new TypeError("listen: handler is not a function");
      const entry = (payload) => fn(payload);
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(entry);
      if (!polling) { polling = true; poll(); }
      return () => { const set = listeners.get(event); if (set) set.delete(entry); };
    },
  });
  Object.defineProperty(window, "__ostrakon", { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
  // Fills the first match only; each placeholder occurs once. The values land unescaped inside
  // quoted JavaScript strings, so they must hold no quotes or backslashes. A key not found would
  // make replace throw out_of_range.
  auto replace = [&](std::string_view key, std::string_view value) {
    auto pos = script.find(key);
    script.replace(pos, key.size(), value);
  };
  replace("@TOKEN@", token);
  replace("@ENDPOINT@", endpoint);
  replace("@HEADER@", kTokenHeader);
  replace("@POLL@", kEventPoll);
  return script;
}

bool from_page(const BridgeRequest& request, std::string_view token, std::string_view origin) {
  if (token.empty() || request.method != "POST") return false;
  // WebKit sends no Origin with a same-origin call and "null" with one from
  // a sandboxed frame; any other document is another origin.
  if (request.origin && *request.origin != origin) return false;
  // The sizes must match first, since CRYPTO_memcmp reads the same count of bytes from both.
  return request.token && request.token->size() == token.size() &&
         CRYPTO_memcmp(request.token->data(), token.data(), token.size()) == 0;
}

std::optional<Call> read_call(std::string_view body) {
  // Splits at the first newline: "pin", a newline and "{}" give the name "pin" and the arguments
  // "{}", which may be empty and are not parsed here.
  auto nl = body.find('\n');
  if (nl == std::string_view::npos || nl == 0) return std::nullopt;
  return Call{std::string(body.substr(0, nl)), std::string(body.substr(nl + 1))};
}

Judged judge_request(const BridgeRequest& request, std::string_view token,
                     std::string_view origin) {
  if (!from_page(request, token, origin)) return {Verdict::Refused, {}};
  auto call = read_call(request.body);
  if (!call) return {Verdict::NotACall, {}};
  return {Verdict::Admitted, std::move(*call)};
}

}  // namespace ostrakon::host
