// The engine's account check: the server settings of an account being added
// turned into IMAP and SMTP clients and checked (accounts/verify.h).
#include <spdlog/spdlog.h>

#include <chrono>

#include "accounts/verify.h"
#include "core/clients.h"
#include "core/core.h"
#include "error/core_error.h"
#include "imap/client.h"
#include "smtp/client.h"

namespace ostrakon::core {

using accounts::VerifyResult;

imap::ImapClient Core::imap_config_for_verify(const AddAccountInput& input) {
  imap::ImapClient client = imap_client_for(input);
  // A check is waited for by a person: a server that stops answering after
  // the connection is given far less than a sync loop would give it.
  client.limits.inactivity = std::chrono::seconds(30);
  return client;
}

void Core::attach_captured_fingerprint(VerifyResult& result, const ServerSettings& imap) {
  try {
    std::string fingerprint = accounts::capture_imap_fingerprint(imap);
    result.server_cert_sha256 = std::move(fingerprint);
    result.error = std::string(accounts::kSelfSignedPrompt);
  } catch (const CoreError& e) {
    spdlog::warn("TOFU capture_leaf_fingerprint failed: {}", e.display());
  }
}

VerifyResult Core::verify_account(const AddAccountInput& input) {
  const bool pinned = input.pinned_cert_sha256.has_value();
  imap::ImapClient imap = imap_config_for_verify(input);
  smtp::SmtpClient smtp = smtp_client_for(input);
  VerifyResult result = accounts::verify_full(
      imap, [&] { smtp.verify(); }, pinned);
  // A pin is the user's earlier trust: a certificate that no longer matches
  // it must not be offered for trust again as if it were a first meeting.
  if (!pinned && result.error == accounts::kTlsErrorText) {
    attach_captured_fingerprint(result, input.imap);
  }
  return result;
}

std::vector<std::string> Core::capabilities_from_verify(const VerifyResult& result) {
  if (result.ok) return result.capabilities;
  throw CoreError::invalid_argument(result.error ? *result.error : "не удалось подключиться");
}

}  // namespace ostrakon::core
