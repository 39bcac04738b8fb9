/*
 * Submits one message, or probes the settings, over an SMTP session that talks TLS against a
 * pinned certificate. open connects, reads the greeting, exchanges EHLO, upgrades a plain
 * connection when STARTTLS is set, and authenticates; the Session it returns is then ready for
 * MAIL FROM or NOOP. Session owns the stream and works in lockstep: a command goes out, then its
 * whole reply is read before the next one. Stream failures become CoreErrors whose Origin tells
 * callers whether another attempt could help, and the entry points add the host to them.
 */
#include "smtp/pinned.h"

#include <fmt/format.h>

#include <cctype>

#include "error/core_error.h"
#include "net/io_error.h"
#include "net/socket.h"
#include "net/tls_config.h"
#include "text/ascii.h"
#include "text/base64.h"

namespace ostrakon::smtp::pinned {
namespace {

// Every failure raised here has the invalid-argument kind, which is_unconfirmed_delivery tests
// for; what went wrong is told by the origin, which is_final_refusal reads.
CoreError smtp_error(Origin origin, std::string detail) {
  auto e = CoreError::invalid_argument(std::move(detail));
  e.with_origin(origin);
  return e;
}

// Adds the server's host to what the session raised.
template <class F>
auto at_host(const std::string& host, F&& f) {
  // The catch is by reference and the rethrow is bare, so the target is added to the very
  // exception in flight. A target set further down is kept.
  try {
    return f();
  } catch (CoreError& e) {
    if (!e.target()) e.with_target(host);
    throw;
  }
}

// Unicode White_Space, which a login may carry around its domain.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

struct CodePoint {
  size_t pos;
  size_t len;
  char32_t cp;
};

// Splits text into code points that remember their byte position, so a caller can judge characters
// yet cut the original bytes. An invalid byte becomes a one-byte U+FFFD entry, which keeps the
// walk moving and does not count as white space.
std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = detail::decode_utf8(s, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back({i, len, cp});
    i += len;
  }
  return out;
}

std::string trim_ascii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// A bare "AUTH" line has no trailing space left after ehlo trims it, so it gives the same empty
// result as no AUTH line at all.
std::string offered_mechanisms(const std::vector<std::string>& caps) {
  for (const auto& c : caps) {
    if (c.rfind("AUTH ", 0) == 0) return c.substr(5);
  }
  return {};
}

std::vector<std::string> split_white(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

// Turns a duration into a fixed point in time, so it must be called right before the operation it
// limits.
net::Deadline after(std::chrono::milliseconds d) { return net::Clock::now() + d; }

// The session's stream as a source of reply lines, each under its own limit.
class StreamLines : public LineSource {
 public:
  StreamLines(net::Stream& stream, std::chrono::milliseconds per_line)
      : stream_(stream), per_line_(per_line) {}

  // The deadline is taken anew on each call, so the limit covers one line and not a whole
  // multi-line reply. A closed stream is returned as nullopt rather than thrown, leaving
  // read_reply to word that error.
  std::optional<std::string> next_line() override {
    try {
      return stream_.read_line(kMaxReplyLineBytes, after(per_line_));
    } catch (const net::NetError& e) {
      switch (e.kind()) {
        case net::NetError::Kind::Timeout:
          throw smtp_error(Origin::timeout, "smtp: таймаут ожидания ответа");
        case net::NetError::Kind::Eof:
          return std::nullopt;
        default:
          throw smtp_error(net::origin_of(e), std::string("smtp: io: ") + e.what());
      }
    }
  }

 private:
  net::Stream& stream_;
  std::chrono::milliseconds per_line_;
};

}  // namespace

// "250-SIZE 1000" gives (250, "SIZE 1000", true), and a bare "250" gives (250, "", false). The
// byte after the code is only compared with "-" and is left out of the text. Three digits reach
// 999 at most, so the code fits its type.
std::tuple<uint16_t, std::string, bool> parse_reply_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() < 3)
    throw smtp_error(Origin::protocol, "smtp: короткий ответ: " + smtp::quoted(line));
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9')
      throw smtp_error(Origin::protocol, "smtp: нечисловой код ответа: " + smtp::quoted(line));
  }
  const auto code =
      static_cast<uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
  const bool more = line.size() > 3 && line[3] == '-';
  std::string text = line.size() > 4 ? std::string(line.substr(4)) : std::string();
  return {code, std::move(text), more};
}

Reply read_reply(LineSource& lines) {
  Reply reply;
  for (size_t n = 1;; ++n) {
    std::optional<std::string> line = lines.next_line();
    if (!line) throw smtp_error(Origin::network, "smtp: соединение закрыто сервером до ответа");
    // Checked before parsing, because the line's text goes on into reply texts and error messages.
    if (!is_valid_utf8(*line))
      throw smtp_error(Origin::protocol, "smtp: io: stream did not contain valid UTF-8");
    auto [code, text, more] = parse_reply_line(*line);
    if (n == 1) {
      reply.code = code;
    } else if (code != reply.code) {
      throw smtp_error(
          Origin::protocol,
          fmt::format("smtp: код ответа сменился посреди многострочного ответа: {} → {}",
                      reply.code, code));
    }
    if (!reply.text.empty()) reply.text += '\n';
    reply.text += text;
    if (!more) return reply;
    // Reached only when the line just read announced another, so a reply of exactly kMaxReplyLines
    // lines still passes.
    if (n >= kMaxReplyLines) throw smtp_error(Origin::protocol, "smtp: ответ длиннее допустимого");
  }
}

// The result goes straight into the EHLO command line. " example.org " after the "@" is trimmed to
// "example.org", while "a b" gives "localhost", since a space would split the argument. CR and LF
// count as white space too, so a login cannot end the command line early.
std::string helo_name(std::string_view login) {
  size_t at = login.rfind('@');
  if (at == std::string_view::npos) return "localhost";
  std::string_view domain = login.substr(at + 1);
  auto cps = code_points(domain);
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b].cp)) ++b;
  while (e > b && is_white_space(cps[e - 1].cp)) --e;
  if (b == e) return "localhost";
  for (size_t i = b; i < e; ++i) {
    if (is_white_space(cps[i].cp)) return "localhost";
  }
  const size_t from = cps[b].pos;
  const size_t to = cps[e - 1].pos + cps[e - 1].len;
  return std::string(domain.substr(from, to - from));
}

void check_envelope_address(std::string_view address) {
  switch (envelope_address_fault(address)) {
    case AddressFault::None:
      return;
    case AddressFault::Empty:
      throw smtp_error(Origin::refused_for_good, "smtp: пустой адрес в конверте");
    case AddressFault::ForbiddenCharacter:
      throw smtp_error(Origin::refused_for_good,
                       "smtp: недопустимый символ в адресе конверта: " + smtp::quoted(address));
  }
}

// A line break puts line_start back to true, and so does the start of the text, so a leading dot
// is doubled there as well: "a\n.b" becomes "a\r\n..b\r\n". Without the doubling, a line holding a
// single dot would end the message early. Empty input yields one CR LF.
std::string prepare_data(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 64 + 4);
  bool line_start = true;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\n') {
      out += "\r\n";
      line_start = true;
    } else if (c == '\r') {
      out += "\r\n";
      // Skips the LF of a CR LF pair, which would otherwise count as a second line break.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      line_start = true;
    } else if (c == '.' && line_start) {
      out += "..";
      line_start = false;
    } else {
      out += c;
      line_start = false;
    }
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

AuthMechanism choose_auth(const std::vector<std::string>& capabilities) {
  const std::string offered = offered_mechanisms(capabilities);
  const auto words = split_white(offered);
  // An empty list starts plain as true: a server that names no mechanism is tried with PLAIN.
  // "AUTH LOGIN PLAIN" picks PLAIN whatever the order of the words.
  bool plain = words.empty(), login = false;
  for (const auto& w : words) {
    plain = plain || w == "PLAIN";
    login = login || w == "LOGIN";
  }
  if (plain) return AuthMechanism::Plain;
  if (login) return AuthMechanism::Login;
  // The password cannot be sent any way we allow.
  throw smtp_error(Origin::auth_refused,
                   "smtp: сервер не предлагает ни PLAIN, ни LOGIN (объявлено: " + offered + ")");
}

Session::Session(net::Stream stream, const SmtpLimits& limits)
    : stream_(std::move(stream)), limits_(limits) {}

Reply Session::read_reply() {
  StreamLines lines(stream_, limits_.reply_line);
  return pinned::read_reply(lines);
}

void Session::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
  try {
    stream_.write_all(bytes, after(timeout));
  } catch (const net::NetError& e) {
    if (e.kind() == net::NetError::Kind::Timeout)
      throw smtp_error(Origin::timeout, "smtp: таймаут записи");
    throw smtp_error(net::origin_of(e), std::string("smtp: io: ") + e.what());
  }
}

// The line must hold no CR or LF of its own, as nothing here looks for them;
// check_envelope_address and helo_name see to that for the addresses and the EHLO name.
Reply Session::cmd(std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  write_all(bytes, limits_.command_write);
  return read_reply();
}

Reply Session::cmd_ok(std::string_view line, std::string_view label) {
  Reply r = cmd(line);
  if (!r.is_positive()) {
    // A refused AUTH step refuses the credentials, unless the server says it
    // cannot check them now (a 4xx reply such as 454).
    const bool auth = label.substr(0, 5) == "AUTH ";
    // A 454 to AUTH gives server_refused and may be retried, a 535 to AUTH gives auth_refused, and
    // a 550 to RCPT TO gives refused_for_good.
    const Origin origin = r.code < 500 ? Origin::server_refused
                          : auth       ? Origin::auth_refused
                                       : Origin::refused_for_good;
    throw smtp_error(origin, fmt::format("smtp: {}: {} {}", label, r.code, r.text));
  }
  return r;
}

// A reply text of "mail.example\nSize 1000\nauth plain" gives {"SIZE 1000", "AUTH PLAIN"}. The
// upper case lets choose_auth and the STARTTLS check compare exactly.
std::vector<std::string> Session::ehlo(std::string_view name) {
  Reply r = cmd_ok(fmt::format("EHLO {}", name), "EHLO");
  std::vector<std::string> caps;
  size_t start = 0;
  bool first = true;
  while (start <= r.text.size()) {
    size_t nl = r.text.find('\n', start);
    std::string_view line = std::string_view(r.text).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!first) caps.push_back(text::ascii_upper(trim_ascii(line)));
    first = false;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return caps;
}

net::Stream Session::into_inner_after_starttls() {
  if (stream_.buffered() > 0) {
    throw smtp_error(Origin::protocol,
                     "smtp: сервер прислал данные до TLS-хендшейка — соединение отклонено");
  }
  // The stream leaves this session, which must not be used afterwards.
  return std::move(stream_);
}

void Session::auth(const std::vector<std::string>& capabilities, std::string_view login,
                   std::string_view password) {
  if (choose_auth(capabilities) == AuthMechanism::Plain) {
    std::string token;
    // Appended as a character, since a "\0" literal would add nothing. The token is an empty
    // authorization identity, the login and the password, parted by NULs: "u" and "p" encode to
    // "AHUAcA==".
    token += '\0';
    token += login;
    token += '\0';
    token += password;
    cmd_ok("AUTH PLAIN " + text::base64_encode(token), "AUTH PLAIN");
    return;
  }
  // Each step only needs a positive reply: the 334 challenges carry nothing
  // we need, and the last step's 235 passes the same way.
  cmd_ok("AUTH LOGIN", "AUTH LOGIN");
  cmd_ok(text::base64_encode(login), "AUTH LOGIN (логин)");
  cmd_ok(text::base64_encode(password), "AUTH LOGIN (пароль)");
}

// Every address is checked before the first command, so a bad one is found with no mail
// transaction begun. A single refused recipient throws before DATA, so the message then goes to
// none of them.
void Session::send_mail(const SmtpEnvelope& envelope, std::string_view raw) {
  check_envelope_address(envelope.from);
  if (envelope.to.empty()) {
    throw smtp_error(Origin::refused_for_good, "smtp: пустой список получателей");
  }
  for (const auto& to : envelope.to) check_envelope_address(to);
  cmd_ok(fmt::format("MAIL FROM:<{}>", envelope.from), "MAIL FROM");
  for (const auto& to : envelope.to) cmd_ok(fmt::format("RCPT TO:<{}>", to), "RCPT TO");
  cmd_ok("DATA", "DATA");
  std::string payload = prepare_data(raw);
  // prepare_data ends its result with CR LF, so this dot stands alone on its line, as the end
  // marker must.
  payload += ".\r\n";
  write_all(payload, limits_.data_write);
  // The end marker is out: from here a failure must not read as "not sent".
  Reply r;
  try {
    StreamLines lines(stream_, limits_.final_reply);
    r = pinned::read_reply(lines);
  } catch (const CoreError& e) {
    // A time-out, a closed connection and a malformed reply all end up here. The prefix is what
    // is_unconfirmed_delivery looks for, and the origin of the cause is kept. A readable refusal
    // is handled below, outside the try, because then the outcome is known.
    throw smtp_error(e.origin(), fmt::format("{}: {}", kNoFinalReply, e.detail()));
  }
  if (!r.is_positive())
    throw smtp_error(r.code >= 500 ? Origin::refused_for_good : Origin::server_refused,
                     fmt::format("smtp: письмо отклонено: {} {}", r.code, r.text));
}

// Must not throw a CoreError: send and verify call it while handling another error, which it would
// replace, and send also calls it after the message was accepted.
void Session::quit() {
  try {
    write_all("QUIT\r\n", limits_.quit_reply);
    StreamLines lines(stream_, limits_.quit_reply);
    pinned::read_reply(lines);
  } catch (const CoreError&) {
    // The session is over either way.
  }
}

net::Stream connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  try {
    return net::Stream(net::connect_tcp(host, port, timeout));
  } catch (const net::NetError& e) {
    if (e.kind() == net::NetError::Kind::Timeout) {
      throw smtp_error(Origin::timeout,
                       fmt::format("smtp: таймаут подключения к {}:{}", host, port));
    }
    throw smtp_error(Origin::network,
                     fmt::format("smtp: подключение к {}:{}: {}", host, port, e.what()));
  }
}

// Takes the plain stream by value and hands it back encrypted, so on failure the connection is
// released with the parameter. The host is checked first because the handshake needs it as the
// server name.
net::Stream tls_handshake(const net::TlsConfigPtr& config, const std::string& host,
                          net::Stream stream) {
  if (auto reason = net::server_name_error(host)) {
    throw smtp_error(Origin::none, fmt::format("smtp: неверное имя хоста {}: {}", host, *reason));
  }
  try {
    // No limit of its own; the stream's inactivity limit still ends a dead peer.
    stream.start_tls(config, host, net::Deadline::max());
  } catch (const net::NetError& e) {
    throw smtp_error(net::origin_of(e), std::string("smtp: tls: ") + e.what());
  }
  return stream;
}

namespace {

void expect_greeting(Session& s) {
  Reply greeting = s.read_reply();
  if (!greeting.is_positive()) {
    throw smtp_error(
        Origin::server_refused,
        fmt::format("smtp: сервер отказал на приветствии: {} {}", greeting.code, greeting.text));
  }
}

}  // namespace

namespace {

Session open_session(const SmtpClient& settings, std::string_view pin) {
  net::TlsConfigPtr config = net::client_config_pinned(pin);
  const std::string name = helo_name(settings.login);
  const SmtpLimits& limits = settings.limits;
  switch (settings.security) {
    case Security::None:
      throw smtp_error(Origin::none,
                       "smtp: pinning требует TLS — открытое соединение не поддерживается");
    case Security::Tls: {
      Session s(tls_handshake(config, settings.host,
                              connect_tcp(settings.host, settings.port, limits.connect)),
                limits);
      expect_greeting(s);
      auto caps = s.ehlo(name);
      s.auth(caps, settings.login, settings.password);
      return s;
    }
    case Security::StartTls: {
      Session plain(connect_tcp(settings.host, settings.port, limits.connect), limits);
      // The greeting comes once per connection, so it is read here and not again after the
      // handshake.
      expect_greeting(plain);
      auto caps = plain.ehlo(name);
      bool offered = false;
      for (const auto& c : caps) offered = offered || c.rfind("STARTTLS", 0) == 0;
      if (!offered) {
        throw smtp_error(Origin::protocol,
                         "smtp: сервер не предлагает STARTTLS — отправка без шифрования запрещена");
      }
      plain.cmd_ok("STARTTLS", "STARTTLS");
      Session s(tls_handshake(config, settings.host, plain.into_inner_after_starttls()), limits);
      // EHLO is repeated because the first list arrived unencrypted and could have been altered;
      // servers also often offer AUTH only under TLS. Authentication uses this second list alone.
      caps = s.ehlo(name);
      s.auth(caps, settings.login, settings.password);
      return s;
    }
  }
  throw smtp_error(Origin::none, "smtp: unknown security");
}

}  // namespace

Session open(const SmtpClient& settings, std::string_view pin) {
  return at_host(settings.host, [&] { return open_session(settings, pin); });
}

void send(const SmtpClient& settings, std::string_view pin, const SmtpEnvelope& envelope,
          std::string_view raw, const SmtpTransport::Accepted& accepted) {
  // Outside the block below, since open adds the host itself and a failed open leaves no session
  // to say QUIT on.
  Session s = open(settings, pin);
  at_host(settings.host, [&] {
    try {
      s.send_mail(envelope, raw);
    } catch (...) {
      // The refused session is closed politely, then the original error goes on to at_host.
      s.quit();
      throw;
    }
  });
  // Before the QUIT, whose reply may never come.
  if (accepted) accepted();
  s.quit();
}

void verify(const SmtpClient& settings, std::string_view pin) {
  Session s = open(settings, pin);
  at_host(settings.host, [&] {
    try {
      s.cmd_ok("NOOP", "NOOP");
    } catch (...) {
      s.quit();
      throw;
    }
  });
  s.quit();
}

}  // namespace ostrakon::smtp::pinned
