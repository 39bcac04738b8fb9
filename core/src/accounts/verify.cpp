#include "accounts/verify.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "accounts/errors.h"
#include "core/core.h"
#include "error/core_error.h"
#include "imap/client.h"
#include "net/io_error.h"
#include "net/tls_config.h"
#include "net/tls_stream.h"
#include "smtp/client.h"

namespace ostrakon::accounts {

json::Ordered to_json(const VerifyResult& result) {
  json::Ordered j = json::Ordered::object();
  j["ok"] = result.ok;
  j["capabilities"] = result.capabilities;
  j["error"] = result.error ? json::Ordered(*result.error) : json::Ordered(nullptr);
  j["server_cert_sha256"] = result.server_cert_sha256 ? json::Ordered(*result.server_cert_sha256)
                                                      : json::Ordered(nullptr);
  return j;
}

std::vector<std::string> verify_imap(imap::ImapTransport& imap) { return imap.connect(); }

VerifyResult verify_full(imap::ImapTransport& imap, const std::function<void()>& smtp_check,
                         bool pinned) {
  VerifyResult result;
  try {
    result.capabilities = verify_imap(imap);
  } catch (const CoreError& e) {
    result.error = human_error(e);
    return result;
  }
  try {
    smtp_check();
    result.ok = true;
  } catch (const CoreError& e) {
    std::string text = human_error(e);
    if (pinned && text == kTlsErrorText) {
      spdlog::warn(
          "smtp verify: cert error on pinned (self-signed) account, treating as non-blocking "
          "best-effort — SMTP TLS-pinning is a known debt (§11): {}",
          e.display());
      result.ok = true;
    } else {
      result.error = std::move(text);
    }
  }
  return result;
}

namespace {

// How long each step of the plain IMAP upgrade before a capture may take.
constexpr auto kCaptureLineTimeout = std::chrono::seconds(20);
constexpr size_t kCaptureMaxLine = 8192;

// Greeting, STARTTLS and its tagged OK over the bare stream, so that the
// capture sees the certificate the server shows after the upgrade.
void imap_starttls_plain_phase(net::Stream& stream, const std::string& where) {
  auto fail = [&](std::string text) {
    auto e = CoreError::invalid_argument("tls: starttls with " + where + ": " + std::move(text));
    e.with_origin(Origin::protocol);
    return e;
  };
  try {
    auto deadline = [] { return net::Clock::now() + kCaptureLineTimeout; };
    std::string greeting = stream.read_line(kCaptureMaxLine, deadline());
    if (greeting.rfind("* OK", 0) != 0) throw fail("unexpected greeting");
    stream.write_all("C1 STARTTLS\r\n", deadline());
    for (;;) {
      std::string line = stream.read_line(kCaptureMaxLine, deadline());
      if (line.rfind("* ", 0) == 0) continue;
      if (line.rfind("C1 OK", 0) == 0) break;
      throw fail("refused");
    }
  } catch (const net::NetError& e) {
    auto err = CoreError::invalid_argument("io: starttls with " + where + ": " + e.what());
    err.with_origin(Origin::network);
    throw err;
  }
}

}  // namespace

}  // namespace ostrakon::accounts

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
    std::string fingerprint;
    if (security == Security::StartTls) {
      const std::string where = host + ":" + std::to_string(port);
      fingerprint = net::capture_leaf_fingerprint(host, port, [&](net::Stream& stream) {
        accounts::imap_starttls_plain_phase(stream, where);
      });
    } else {
      fingerprint = net::capture_leaf_fingerprint(host, port);
    }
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
