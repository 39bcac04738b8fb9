#include "core/clients.h"

#include <utility>

namespace ostrakon::core {

std::string login_for(const Account& account) {
  return account.login ? *account.login : account.email;
}

imap::ImapClient imap_client_for(const Account& account, std::string password) {
  imap::ImapClient client;
  client.host = account.imap_host;
  client.port = account.imap_port;
  client.security = account.imap_security;
  client.login = login_for(account);
  client.password = std::move(password);
  client.pinned_cert_sha256 = account.pinned_cert_sha256;
  return client;
}

smtp::SmtpClient smtp_client_for(const Account& account, std::string password) {
  smtp::SmtpClient client;
  client.host = account.smtp_host;
  client.port = account.smtp_port;
  client.security = account.smtp_security;
  client.login = login_for(account);
  client.password = std::move(password);
  client.pinned_cert_sha256 = account.pinned_cert_sha256;
  return client;
}

}  // namespace ostrakon::core
