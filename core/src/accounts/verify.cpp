/*
 * Runs an account's IMAP probe and then its SMTP check, and separately fetches the digest of the
 * IMAP server's leaf certificate. Failures of either check end up as a user sentence in the
 * result, while the capture reports its own by throwing. The two paths share no state: verify_full
 * leaves the digest null, so a caller that wants one has to ask for the capture itself.
 */
#include "accounts/verify.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "accounts/errors.h"
#include "error/core_error.h"
#include "imap/client.h"
#include "net/io_error.h"
#include "net/tls_config.h"
#include "net/tls_stream.h"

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
    // Returning here keeps ok false and the capabilities empty, and smtp_check is not run.
    result.error = human_error(e);
    return result;
  }
  try {
    smtp_check();
    result.ok = true;
  } catch (const CoreError& e) {
    std::string text = human_error(e);
    // Compares the finished sentence, so kTlsErrorText must stay identical to the one human_error
    // returns. That function looks for "auth" and "login" first: a text holding both "auth" and
    // "certificate" is not excused.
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
    // Computed anew for each call: greeting, command and one reply may take 20 s each, 60 s
    // together, and every untagged line read allows 20 s more.
    auto deadline = [] { return net::Clock::now() + kCaptureLineTimeout; };
    std::string greeting = stream.read_line(kCaptureMaxLine, deadline());
    // Other greetings end the capture too, "* PREAUTH" and "* BYE" among them.
    if (greeting.rfind("* OK", 0) != 0) throw fail("unexpected greeting");
    stream.write_all("C1 STARTTLS\r\n", deadline());
    for (;;) {
      std::string line = stream.read_line(kCaptureMaxLine, deadline());
      // Untagged lines may precede the tagged reply; "C1 NO" or "C1 BAD" falls through to the
      // refusal.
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

std::string capture_imap_fingerprint(const ServerSettings& server) {
  if (server.security != Security::StartTls) {
    return net::capture_leaf_fingerprint(server.host, server.port);
  }
  const std::string where = server.host + ":" + std::to_string(server.port);
  return net::capture_leaf_fingerprint(server.host, server.port, [&](net::Stream& stream) {
    imap_starttls_plain_phase(stream, where);
  });
}

}  // namespace ostrakon::accounts
