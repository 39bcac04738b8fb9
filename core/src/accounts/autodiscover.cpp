/*
 * Derives mail server settings from the domain of an address by a fixed naming rule and writes
 * them out as flat JSON.
 */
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
  config.imap.host = host;
  config.smtp.host = host;
  config.login = std::string(trimmed);
  return config;
}

json::Ordered to_json(const AutoConfig& config) {
  json::Ordered j = json::Ordered::object();
  write_server_settings(j, kImapKeys, config.imap);
  write_server_settings(j, kSmtpKeys, config.smtp);
  j["login"] = config.login;
  return j;
}

}  // namespace ostrakon::accounts
