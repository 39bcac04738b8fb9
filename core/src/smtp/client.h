// Submission for one account's SMTP server. An account with a pinned
// certificate digest goes through the engine's own session (pinned.h), which
// accepts only that certificate; otherwise, or when the server's certificate
// no longer matches the pin, libcurl submits and verifies the server against
// the trusted roots. Plain SMTP is refused on both roads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "model/enums.h"
#include "smtp/transport.h"

namespace ostrakon::smtp {

using namespace std::chrono_literals;

// Time limits of both roads. Tests shorten them to provoke a time-out; the
// program keeps these values.
struct SmtpLimits {
  // Every TCP connection attempt, name resolution included.
  std::chrono::milliseconds connect = 20s;
  // Pinned session: writing one command line and flushing it.
  std::chrono::milliseconds command_write = 30s;
  // Pinned session: each reply line, separately.
  std::chrono::milliseconds reply_line = 30s;
  // Pinned session: the message data with its end marker.
  std::chrono::milliseconds data_write = 180s;
  // Pinned session: the reply to the end of the message data. RFC 5321
  // 4.5.3.2.6 asks for 10 minutes: the server may be scanning or relaying,
  // and giving up early leaves a message that may well have been accepted.
  std::chrono::milliseconds final_reply = 10min;
  // Library road: waiting for any one server reply. Without it a server that
  // accepts the connection and then falls silent hangs the send for good; the
  // same bound as the pinned session's reply lines.
  std::chrono::seconds library_reply = 30s;
  // Library road: the upload of the message may make no progress (below one
  // byte a second) this long, as long as the pinned session gives its data.
  std::chrono::seconds library_stall = 180s;
  // Both roads: the reply to QUIT. By then the server has given its verdict
  // (or the probe its answer) and the goodbye changes nothing, while the
  // application's quit waits for the send to return; a server that never
  // answers QUIT must not hold it for a whole reply limit.
  std::chrono::milliseconds quit_reply = 1s;
};

// What the library road needs for a submission; built once per client and
// reused. Each submission still gets a fresh curl handle and connection.
struct LibraryTransport {
  std::string url;  // smtps://host:port/localhost or smtp://host:port/localhost
  std::string login;
  std::string password;
  SmtpLimits limits;
};

class SmtpClient : public SmtpTransport {
 public:
  std::string host;  // also the name the server certificate is checked for
  uint16_t port = 0;
  Security security = Security::Tls;
  std::string login;
  std::string password;
  // SHA-256 of the server certificate the user confirmed, 64 hex digits.
  std::optional<std::string> pinned_cert_sha256;
  // The library road's settings: absent until the first submission that
  // takes that road, then kept for the life of the client.
  std::optional<LibraryTransport> transport;
  SmtpLimits limits;

  using SmtpTransport::send;
  void send(const SmtpEnvelope& envelope, std::string_view raw, const Accepted& accepted) override;

  // A probe of the settings without a submission: connect, authenticate,
  // NOOP, QUIT. Never stores a transport.
  void verify();

  // The library road's settings from the client's fields; "plaintext SMTP
  // disabled" for Security::None, "smtp: relay setup failed: …" or
  // "smtp: starttls setup failed: …" when the host makes no valid URL.
  LibraryTransport build() const;

  // True when the error's display text holds "fingerprint mismatch" (exact
  // case): the pinned session met a certificate other than the pinned one.
  static bool is_pin_mismatch(const CoreError& error);
};

// Test seam: a CA bundle the library road trusts instead of the default
// roots. Only tests set it, to reach servers holding the per-run test CA's
// certificates; the program never calls it.
void set_test_ca_file(std::optional<std::filesystem::path> pem_file);

}  // namespace ostrakon::smtp
