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
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string bridge_script(std::string_view token, std::string_view handler_name) {
  std::string script = R"JS((() => {
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let polling = false;
  const call = (name, args) =>
    post(token + String(name) + "\n" + JSON.stringify(args === undefined ? {} : args)).then((r) => {
      if (r[0] === "1") return JSON.parse(r.slice(1));
      throw r.slice(1);
    });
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
  auto replace = [&](std::string_view key, std::string_view value) {
    auto pos = script.find(key);
    script.replace(pos, key.size(), value);
  };
  replace("@TOKEN@", token);
  replace("@HANDLER@", handler_name);
  replace("@POLL@", kEventPoll);
  return script;
}

std::optional<Call> read_call(std::string_view message, std::string_view token) {
  if (token.empty() || message.size() < token.size()) return std::nullopt;
  if (CRYPTO_memcmp(message.data(), token.data(), token.size()) != 0) return std::nullopt;
  message.remove_prefix(token.size());
  auto nl = message.find('\n');
  if (nl == std::string_view::npos || nl == 0) return std::nullopt;
  return Call{std::string(message.substr(0, nl)), std::string(message.substr(nl + 1))};
}

namespace {
// Built by appending: g++ 12 at -O3 takes `"1" + std::string` for an
// overlapping copy (GCC bug 105329) and fails the release build.
std::string tagged(char tag, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += tag;
  out += text;
  return out;
}
}  // namespace

std::string encode_value(std::string_view json) { return tagged('1', json); }
std::string encode_error(std::string_view error) { return tagged('0', error); }

}  // namespace ostrakon::host
