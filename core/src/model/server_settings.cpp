/*
 * Writes and reads one server's host, port and security under key names supplied by the caller, so
 * the same pair of functions serves both the IMAP and the SMTP keys.
 */
#include "model/server_settings.h"

#include "model/enum_json.h"

namespace ostrakon {

void write_server_settings(json::Ordered& j, const ServerKeys& keys, const ServerSettings& s) {
  j[std::string(keys.host)] = s.host;
  j[std::string(keys.port)] = s.port;
  j[std::string(keys.security)] = std::string(to_text(s.security));
}

ServerSettings read_server_settings(const json::Record& r, const ServerKeys& keys) {
  ServerSettings s;
  s.host = json::as_string(r.required(keys.host));
  s.port = json::as_u16(r.required(keys.port));
  s.security = as_enum<Security>(r.required(keys.security));
  return s;
}

}  // namespace ostrakon
