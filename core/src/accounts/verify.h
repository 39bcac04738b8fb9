// Checking an account's settings against its servers: an IMAP login, then an
// authenticated SMTP session, summed up as one VerifyResult. A self-signed
// IMAP server without a pin gets its certificate's digest in the result, so
// the user can trust it and check again with that digest as the pin.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imap/transport.h"
#include "json/strict.h"
#include "model/server_settings.h"

namespace ostrakon::accounts {

// The user's verdict on a failed check that a capture can answer.
inline constexpr std::string_view kTlsErrorText = "Ошибка TLS/сертификата сервера";
inline constexpr std::string_view kSelfSignedPrompt =
    "Самоподписанный сертификат — подтвердите отпечаток";

struct VerifyResult {
  bool ok = false;
  std::vector<std::string> capabilities;
  std::optional<std::string> error;
  std::optional<std::string> server_cert_sha256;

  friend bool operator==(const VerifyResult&, const VerifyResult&) = default;
};

// Keys in field order, nulls written.
json::Ordered to_json(const VerifyResult& result);

// The IMAP probe: the transport's connect; its kept capability names.
std::vector<std::string> verify_imap(imap::ImapTransport& imap);

// Runs the IMAP probe and, only when it passed, `smtp_check`; assembles the
// record. With `pinned`, an SMTP failure that reads as a TLS or certificate
// error is excused (logged): the pin covers IMAP only. Never throws a
// CoreError; `server_cert_sha256` stays null.
VerifyResult verify_full(imap::ImapTransport& imap, const std::function<void()>& smtp_check,
                         bool pinned);

// The SHA-256 digest of the leaf certificate the IMAP server shows, after
// the plain greeting and STARTTLS when the server's security says so. Throws CoreError.
std::string capture_imap_fingerprint(const ServerSettings& server);

}  // namespace ostrakon::accounts
