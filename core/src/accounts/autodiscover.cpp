#include "accounts/autodiscover.h"

#include "text/unicode.h"

namespace ostrakon::accounts {

std::optional<AutoConfig> guess_config(std::string_view email) {
  const std::string_view trimmed = text::trim_white_space(email);
  const std::string lower = text::lower_case(trimmed);
  const auto at = lower.rfind('@');
  if (at == std::string::npos || at + 1 == lower.size()) return std::nullopt;
  const std::string host = "mail." + lower.substr(at + 1);
  AutoConfig config;
  config.imap_host = host;
  config.smtp_host = host;
  config.login = std::string(trimmed);
  return config;
}

json::Ordered to_json(const AutoConfig& config) {
  json::Ordered j = json::Ordered::object();
  j["imap_host"] = config.imap_host;
  j["imap_port"] = config.imap_port;
  j["imap_security"] = std::string(to_text(config.imap_security));
  j["smtp_host"] = config.smtp_host;
  j["smtp_port"] = config.smtp_port;
  j["smtp_security"] = std::string(to_text(config.smtp_security));
  j["login"] = config.login;
  return j;
}

}  // namespace ostrakon::accounts
