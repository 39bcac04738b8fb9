// One mail server of an account: where it answers and how the connection is
// secured. An account, its view and both account inputs hold one for IMAP
// and one for SMTP; on the wire and in the store each stays flat, its three
// keys under the server's prefix (imap_host, imap_port, imap_security and
// the smtp_ ones), beside the one login both servers share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/strict.h"
#include "model/enums.h"

namespace ostrakon {

struct ServerSettings {
  std::string host;
  uint16_t port = 0;
  Security security = Security::Tls;

  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

// The flat keys of one server's settings in a record.
struct ServerKeys {
  std::string_view host;
  std::string_view port;
  std::string_view security;
};

inline constexpr ServerKeys kImapKeys{"imap_host", "imap_port", "imap_security"};
inline constexpr ServerKeys kSmtpKeys{"smtp_host", "smtp_port", "smtp_security"};

// Sets the three keys of `j` in this order, the security as its text.
void write_server_settings(json::Ordered& j, const ServerKeys& keys, const ServerSettings& s);

// Reads the three keys in this order: the host a string, the port a u16,
// the security by its text (or its one-key object form). Each is required;
// the first failure throws json::Error ("missing field `imap_host`", …).
// `r` must list the keys among its fields.
ServerSettings read_server_settings(const json::Record& r, const ServerKeys& keys);

}  // namespace ostrakon
