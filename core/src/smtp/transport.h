// The one narrow door outgoing mail leaves the engine through: an envelope
// and the finished message bytes go in, the mail goes out or a CoreError
// comes back. The outbox and account verification use it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"

namespace ostrakon::smtp {

// The SMTP envelope of one submission, independent of the message headers:
// bare addresses, no display names, no angle brackets.
struct SmtpEnvelope {
  std::string from;
  std::vector<std::string> to;  // in the order given
};

class SmtpTransport {
 public:
  // Told the moment the server's positive reply to the end of the message
  // data is read, before the session is closed: from then on the message
  // is the server's, whatever the QUIT that follows does or how long it
  // takes. Called at most once, on the sending thread; it must not throw.
  using Accepted = std::function<void()>;

  virtual ~SmtpTransport() = default;
  // Submits `raw`, a complete RFC 5322 message with CRLF line ends, sent
  // unchanged apart from the dot-stuffing and end marker of the DATA phase.
  // Blocks the calling worker; throws CoreError (invalid argument, "smtp: …").
  // Once `accepted` was called nothing is thrown for the rest of the session.
  virtual void send(const SmtpEnvelope& envelope, std::string_view raw,
                    const Accepted& accepted) = 0;
  void send(const SmtpEnvelope& envelope, std::string_view raw) { send(envelope, raw, {}); }
};

// Starts the detail of the error send throws when the whole message data was
// handed over and no reply to it was read: the server may have accepted the
// message, so sending it again could deliver it twice.
inline constexpr std::string_view kNoFinalReply = "smtp: no reply after the message data";

// True for that error.
bool is_unconfirmed_delivery(const CoreError& error);

// True when sending the same message again can only be refused again: a
// permanent (5xx) reply, an envelope no server may be sent, or refused
// credentials. A temporary (4xx) reply, a broken connection or a time limit
// may pass by the next attempt.
bool is_final_refusal(const CoreError& error);

// Why an envelope address cannot go on a MAIL FROM or RCPT TO line. Both
// roads refuse the same addresses: an address taken from a received message
// must never be able to end our command line and start another.
enum class AddressFault { None, Empty, ForbiddenCharacter };

// Empty, or holding a control character (U+0000–U+001F, U+007F–U+009F,
// which covers CR and LF) or "<" or ">".
AddressFault envelope_address_fault(std::string_view address);

// `text` in double quotes with quotes, backslashes and control characters
// escaped (\n, \r, \t, \0, \u{85}, invalid bytes as \x{ff}), so an error
// text shows exactly what was refused on one line.
std::string quoted(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

namespace detail {
// Length of the UTF-8 sequence at text[i] with its code point in `cp`, or 0
// when the bytes there are not well-formed UTF-8.
size_t decode_utf8(std::string_view text, size_t i, char32_t& cp);
}  // namespace detail

}  // namespace ostrakon::smtp
