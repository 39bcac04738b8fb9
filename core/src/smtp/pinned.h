// The engine's own SMTP client (RFC 5321, STARTTLS per RFC 3207, AUTH PLAIN
// and LOGIN per RFC 4954) for accounts with a pinned server certificate: it
// runs over our TLS stream, which accepts only the pinned certificate, where
// libcurl would trust any certificate a root vouches for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "net/tls_stream.h"
#include "smtp/client.h"
#include "smtp/transport.h"

namespace ostrakon::smtp::pinned {

// A reply line longer than this is refused: real servers stay far below it
// (RFC 5321 allows 512 bytes), and the reader must not grow without end.
inline constexpr size_t kMaxReplyLineBytes = 16 * 1024;
// A reply of more lines than this is refused; capability lists stay far below.
inline constexpr size_t kMaxReplyLines = 128;

// One complete SMTP reply.
struct Reply {
  uint16_t code = 0;  // the same on every line
  std::string text;   // the lines' texts joined with "\n"
  bool is_positive() const { return code >= 200 && code < 400; }
};

// Where reply lines come from: the session's stream, or a list in tests.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, with or without its line end; nullopt when the stream
  // ended before it. Throws CoreError ("smtp: …") on a time-out or failure.
  virtual std::optional<std::string> next_line() = 0;
};

// One line → (code, text, more lines follow). Throws the short-reply and
// non-numeric texts.
std::tuple<uint16_t, std::string, bool> parse_reply_line(std::string_view line);

// Reads one whole reply: at most kMaxReplyLines lines, one code throughout,
// valid UTF-8.
Reply read_reply(LineSource& lines);

// The EHLO name: the domain after the login's last "@" when there is one
// without white space, else "localhost".
std::string helo_name(std::string_view login);

// Throws "smtp: пустой адрес в конверте" or "smtp: недопустимый символ в
// адресе конверта: …".
void check_envelope_address(std::string_view address);

// The DATA payload without its end marker: every CR, LF and CR LF becomes
// CR LF, a dot starting a line is doubled, and the payload ends with CR LF.
std::string prepare_data(std::string_view raw);

enum class AuthMechanism { Plain, Login };
// The mechanism for the EHLO capabilities (trimmed, upper case): PLAIN when
// listed or when no AUTH line lists anything, else LOGIN when listed, else
// the error naming what the server offers.
AuthMechanism choose_auth(const std::vector<std::string>& capabilities);

// One SMTP connection: over plain TCP only up to STARTTLS, then over TLS.
class Session {
 public:
  Session(net::Stream stream, const SmtpLimits& limits);

  Reply read_reply();
  void write_all(std::string_view bytes, std::chrono::milliseconds timeout);
  // Writes `line` with CR LF and returns the reply, whatever its code.
  Reply cmd(std::string_view line);
  // As cmd, but a reply that is not positive fails naming `label` only
  // (never the line, which may carry credentials).
  Reply cmd_ok(std::string_view line, std::string_view label);
  // EHLO, and the capability lines after the greeting line, trimmed and
  // upper-cased.
  std::vector<std::string> ehlo(std::string_view name);
  // The bare stream for the TLS handshake; refused when the server already
  // sent bytes after its STARTTLS reply, since those would pass as if they
  // came over TLS.
  net::Stream into_inner_after_starttls();
  void auth(const std::vector<std::string>& capabilities, std::string_view login,
            std::string_view password);
  void send_mail(const SmtpEnvelope& envelope, std::string_view raw);
  // QUIT; its reply and any failure are of no interest.
  void quit();

 private:
  net::Stream stream_;
  SmtpLimits limits_;
};

net::Stream connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
net::Stream tls_handshake(const net::TlsConfigPtr& config, const std::string& host,
                          net::Stream stream);

// Greeting, EHLO, STARTTLS when asked for, authentication: a TLS session
// ready for MAIL FROM. Bad pins fail before anything is connected.
Session open(const SmtpClient& settings, std::string_view pin);

// open, one message, `accepted` once the server took it, QUIT.
void send(const SmtpClient& settings, std::string_view pin, const SmtpEnvelope& envelope,
          std::string_view raw, const SmtpTransport::Accepted& accepted = {});

// open, NOOP, QUIT.
void verify(const SmtpClient& settings, std::string_view pin);

}  // namespace ostrakon::smtp::pinned
