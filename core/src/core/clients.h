// Clients for one account's servers, built from its stored settings (or from
// the settings of an account being added) and a password the caller already
// holds. Nothing here connects: the caller decides when, and drops the client
// when done.
#pragma once

#include <string>

#include "core/inputs.h"
#include "imap/client.h"
#include "model/types.h"
#include "smtp/client.h"

namespace ostrakon::core {

// The login an account presents: its separate login when set, else its
// email address.
std::string login_for(const Account& account);
std::string login_for(const AddAccountInput& input);

// IMAP host, port and security, the login, the password and the pinned
// certificate when the account has one; not connected.
imap::ImapClient imap_client_for(const Account& account, std::string password);

// The same settings for the account's SMTP server.
smtp::SmtpClient smtp_client_for(const Account& account, std::string password);

// The same two for the settings of an account being added, with the
// input's password.
imap::ImapClient imap_client_for(const AddAccountInput& input);
smtp::SmtpClient smtp_client_for(const AddAccountInput& input);

}  // namespace ostrakon::core
