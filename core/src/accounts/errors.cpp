#include "accounts/errors.h"

#include <array>
#include <string_view>

#include "text/unicode.h"

namespace ostrakon::accounts {
namespace {

// Stands in for a host; holds none of the key words.
constexpr std::string_view kHostMask = "<host>";

void mask_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += kHostMask.size()) {
    text.replace(at, what.size(), kHostMask);
  }
}

// Texts that name the host of the connection right after a fixed phrase:
// "host:port", or "host:" before a reason (lower case, as the text is
// matched).
struct HostPhrase {
  std::string_view phrase;
  bool with_port;
};
constexpr std::array<HostPhrase, 7> kHostPhrases = {{
    {"timeout: connect ", true},
    {"smtp: таймаут подключения к ", true},
    {"smtp: подключение к ", true},
    {"io: connect timeout to ", true},
    {"io: connect ", true},
    {"tls: handshake with ", true},
    {"invalid hostname ", false},
}};

// The host at `at`, up to the next space, when the token has the phrase's
// shape; else empty.
std::string_view host_at(std::string_view text, size_t at, bool with_port) {
  std::string_view token = text.substr(at, text.find(' ', at) - at);
  if (!token.empty() && token.back() == ':') {
    token.remove_suffix(1);
    if (!with_port) return token;
  }
  if (!with_port) return {};
  const size_t colon = token.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == token.size() ||
      token.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) {
    return {};
  }
  return token.substr(0, colon);
}

std::string masked_lower_text(const CoreError& error) {
  std::string text = text::lower_case(error.display());
  if (const auto& target = error.target()) mask_all(text, text::lower_case(*target));
  for (const auto& [phrase, with_port] : kHostPhrases) {
    for (size_t at = 0; (at = text.find(phrase, at)) != std::string::npos;) {
      at += phrase.size();
      const std::string host(host_at(text, at, with_port));
      if (host.empty()) continue;
      mask_all(text, host);
    }
  }
  return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string human_error(const CoreError& error) {
  const std::string text = masked_lower_text(error);
  if (contains_any(text, {"auth", "login"})) return "Неверный логин или пароль";
  if (contains_any(text, {"tls", "certificate"})) return "Ошибка TLS/сертификата сервера";
  if (contains_any(text, {"timeout", "timed out"})) return "Сервер не отвечает (таймаут)";
  if (contains_any(text, {"io:", "connect", "dns"})) return "Нет соединения с сервером";
  return "Не удалось подключиться: " + error.display();
}

std::string human_cause(const CoreError& error) {
  std::string_view text = error.display();
  for (std::string_view prefix : {"invalid argument: ", "io: ", "tls: ", "imap: ", "smtp: "}) {
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  }
  return std::string(text);
}

}  // namespace ostrakon::accounts
