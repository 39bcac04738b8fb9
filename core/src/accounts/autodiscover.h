// Server settings guessed from an e-mail address alone, to prefill the account
// form: no provider table and no lookups, so the guess is instant and the
// user's verification tells whether it works.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict.h"
#include "model/server_settings.h"

namespace ostrakon::accounts {

struct AutoConfig {
  ServerSettings imap{.host = {}, .port = 993, .security = Security::Tls};
  ServerSettings smtp{.host = {}, .port = 587, .security = Security::StartTls};
  std::string login;

  friend bool operator==(const AutoConfig&, const AutoConfig&) = default;
};

// Both servers at "mail." + the domain after the last at sign (lower-cased),
// IMAP 993 over TLS, submission 587 with STARTTLS, the trimmed address as the
// login. Nothing when there is no at sign or nothing follows the last one.
std::optional<AutoConfig> guess_config(std::string_view email);

// Each server's three flat keys (imap_host, …, smtp_security), then the
// login; the securities as their text forms.
json::Ordered to_json(const AutoConfig& config);

}  // namespace ostrakon::accounts
