// The engine's account check: the server settings of an account being added
// turned into IMAP and SMTP clients and checked (accounts/verify.h).
#include <spdlog/spdlog.h>

#include <chrono>

#include "accounts/verify.h"
#include "core/core.h"
#include "error/core_error.h"
#include "imap/client.h"
#include "smtp/client.h"

namespace ostrakon::core {

using accounts::VerifyResult;

imap::ImapClient Core::imap_config_for_verify(const AddAccountInput& input,
                                              const std::string& login) {
  imap::ImapClient client;
  client.host = input.imap_host;
  client.port = input.imap_port;
  client.security = input.imap_security;
  client.login = login;
  client.password = input.password;
  client.pinned_cert_sha256 = input.pinned_cert_sha256;
  // A check is waited for by a person: a server that stops answering after
  // the connection is given far less than a sync loop would give it.
  client.limits.inactivity = std::chrono::seconds(30);
  return client;
}

void Core::attach_captured_fingerprint(VerifyResult& result, const std::string& host, uint16_t port,
                                       Security security) {
  try {
    std::string fingerprint = accounts::capture_imap_fingerprint(host, port, security);
    result.server_cert_sha256 = std::move(fingerprint);
    result.error = std::string(accounts::kSelfSignedPrompt);
  } catch (const CoreError& e) {
    spdlog::warn("TOFU capture_leaf_fingerprint failed: {}", e.display());
  }
}

VerifyResult Core::verify_account(const AddAccountInput& input) {
  const std::string login = input.login ? *input.login : input.email;
  const bool pinned = input.pinned_cert_sha256.has_value();
  imap::ImapClient imap = imap_config_for_verify(input, login);
  smtp::SmtpClient smtp;
  smtp.host = input.smtp_host;
  smtp.port = input.smtp_port;
  smtp.security = input.smtp_security;
  smtp.login = login;
  smtp.password = input.password;
  smtp.pinned_cert_sha256 = input.pinned_cert_sha256;
  VerifyResult result = accounts::verify_full(
      imap, [&] { smtp.verify(); }, pinned);
  // A pin is the user's earlier trust: a certificate that no longer matches
  // it must not be offered for trust again as if it were a first meeting.
  if (!pinned && result.error == accounts::kTlsErrorText) {
    attach_captured_fingerprint(result, input.imap_host, input.imap_port, input.imap_security);
  }
  return result;
}

std::vector<std::string> Core::capabilities_from_verify(const VerifyResult& result) {
  if (result.ok) return result.capabilities;
  throw CoreError::invalid_argument(result.error ? *result.error : "не удалось подключиться");
}

}  // namespace ostrakon::core
