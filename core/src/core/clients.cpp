/*
 * Builds unconnected IMAP and SMTP clients through one template that copies the server settings,
 * login, password and certificate pin. The overloads differ only in their source: a stored account
 * with a password passed beside it, or the input of an account being added, which carries its own.
 */
#include "core/clients.h"

#include "core/drain.h"

#include <utility>

namespace ostrakon::core {
namespace {

// Both clients take the same connection settings under the same names.
template <typename Client>
Client client_for(const ServerSettings& server, std::string login, std::string password,
                  const std::optional<std::string>& pinned_cert_sha256) {
  Client client;
  client.host = server.host;
  client.port = server.port;
  client.security = server.security;
  client.login = std::move(login);
  client.password = std::move(password);
  client.pinned_cert_sha256 = pinned_cert_sha256;
  return client;
}

}  // namespace

std::string login_for(const Account& account) {
  // Only an unset login falls back to the email address; one that is set is used as it stands,
  // even when empty.
  return account.login ? *account.login : account.email;
}

std::string login_for(const AddAccountInput& input) {
  return input.login ? *input.login : input.email;
}

imap::ImapClient imap_client_for(const Account& account, std::string password) {
  return client_for<imap::ImapClient>(account.imap, login_for(account), std::move(password),
                                      account.pinned_cert_sha256);
}

smtp::SmtpClient smtp_client_for(const Account& account, std::string password) {
  return client_for<smtp::SmtpClient>(account.smtp, login_for(account), std::move(password),
                                      account.pinned_cert_sha256);
}

imap::ImapClient imap_client_for(const AddAccountInput& input) {
  // The input is const, so its password is copied and the caller can still store it afterwards.
  return client_for<imap::ImapClient>(input.imap, login_for(input), input.password,
                                      input.pinned_cert_sha256);
}

smtp::SmtpClient smtp_client_for(const AddAccountInput& input) {
  return client_for<smtp::SmtpClient>(input.smtp, login_for(input), input.password,
                                      input.pinned_cert_sha256);
}

// Each client gets its own copy of the password and is owned by the returned pair, so neither
// depends on the caller's string.
OutboxClients account_outbox_clients(const Account& account, const std::string& password) {
  return {std::make_unique<smtp::SmtpClient>(smtp_client_for(account, password)),
          std::make_unique<imap::ImapClient>(imap_client_for(account, password))};
}

}  // namespace ostrakon::core
