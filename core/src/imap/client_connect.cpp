// ImapClient's opening of a session: TCP, TLS or STARTTLS, LOGIN, and the
// capabilities the engine keeps.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "error/core_error.h"
#include "imap/client.h"
#include "imap/client_detail.h"
#include "imap/errors.h"
#include "imap/login_refusal.h"
#include "imap/session.h"
#include "imap/writer.h"
#include "net/io_error.h"
#include "text/ascii.h"

namespace ostrakon::imap {
using namespace client_detail;
namespace {

// Adds the host to a CoreError raised by the lower layers without one.
template <class F>
auto with_target(const std::string& host, F&& f) {
  try {
    return f();
  } catch (CoreError& e) {
    // A target set further down is kept; the host only fills a gap. The bare throw passes on the
    // same exception object, so the change made through the reference travels with it.
    if (!e.target()) e.with_target(host);
    throw;
  }
}

}  // namespace

net::TlsConfigPtr ImapClient::tls_config() const {
  return pinned_cert_sha256 ? net::client_config_pinned(*pinned_cert_sha256) : net::client_config();
}

// Sorts the ways a TCP connection can fail: an interruption becomes the stop error, a timeout
// names host, port and limit (with the default limit and port 993 it ends in ":993 in 20s"), and
// anything else reads as "io: connect ...".
net::Fd ImapClient::connect_tcp() {
  try {
    return net::connect_tcp(host, port, limits.connect, live_stop_fd());
  } catch (const net::NetError& e) {
    if (e.kind() == net::NetError::Kind::Interrupted) throw stopped_error();
    if (e.kind() == net::NetError::Kind::Timeout) {
      throw raised(Origin::timeout, host,
                   "timeout: connect " + host + ":" + std::to_string(port) + " in " +
                       std::to_string(limits.connect.count()) + "s");
    }
    throw raised(Origin::network, host, std::string("io: connect ") + e.what());
  }
}

// Uses tls_config_, so a caller must have set it first. start_tls gets no deadline of its own:
// only the inactivity limit and the stop descriptor already placed on the stream can end a silent
// handshake.
void ImapClient::handshake(net::Stream& stream) {
  if (auto reason = net::server_name_error(host)) {
    throw raised(Origin::none, host, "tls: bad host " + *reason);
  }
  try {
    stream.start_tls(tls_config_, host, kNoDeadline);
  } catch (const net::NetError& e) {
    if (e.kind() == net::NetError::Kind::Interrupted) throw stopped_error();
    if (e.kind() == net::NetError::Kind::Timeout)
      throw idle_timeout("during the encryption handshake");
    throw raised(net::origin_of(e), host, std::string("io: tls ") + e.what());
  }
}

net::Stream ImapClient::tls_connect() {
  // Built before the TCP connection, so a configuration that cannot be made ends the attempt
  // before any socket is opened.
  tls_config_ = with_target(host, [&] { return tls_config(); });
  net::Stream stream(connect_tcp());
  stream.set_idle_limit(limits.inactivity);
  stream.set_stop_fd(live_stop_fd());
  handshake(stream);
  return stream;
}

void ImapClient::open_session() {
  if (security == Security::None) throw raised(Origin::none, host, "plaintext IMAP disabled");
  if (security == Security::Tls) {
    // The greeting is not read separately here: it precedes the tagged reply to LOGIN, and
    // read_until in login_on reads past it.
    login_on(Session(tls_connect()));
    return;
  }
  Session plain{net::Stream(connect_tcp())};
  plain.stream().set_idle_limit(limits.inactivity);
  plain.stream().set_stop_fd(live_stop_fd());
  // The greeting, whatever it says. Before any command only the stream can
  // fail, and a stream that ends then is a failed connection.
  guarded({.stage = "waiting for the greeting", .lost_is_io = true},
          [&] { plain.read(kNoDeadline); });
  // A refused STARTTLS throws here, before login_on is reached, so the credentials are not sent
  // over the unencrypted connection.
  guarded({.stage = "while starting encryption"}, [&] {
    std::string tag = plain.send("STARTTLS", kNoDeadline);
    require_ok(plain.read_until(tag, kNoDeadline));
  });
  tls_config_ = with_target(host, [&] { return tls_config(); });
  net::Stream stream = std::move(plain.stream());
  // Whatever came after the server's OK was sent before TLS: never trusted.
  stream.discard_buffered();
  handshake(stream);
  login_on(Session(std::move(stream)));
}

// Owns the session while LOGIN runs and moves it into session_ only after an OK. On a throw the
// local session is destroyed and session_ stays as it was, so a stored session is one that has
// logged in.
void ImapClient::login_on(Session session) {
  std::string command;
  try {
    command = "LOGIN " + quote_string(login) + " " + quote_string(password);
  } catch (const ArgumentError& e) {
    // Credentials that cannot be sent are as good as refused.
    throw raised(Origin::auth_refused, host, std::string("auth: login failed: ") + e.what());
  }
  // A network failure is not a refused password.
  Response done = guarded({.stage = "while signing in"}, [&] {
    std::string tag = session.send(command, kNoDeadline);
    return session.read_until(tag, kNoDeadline);
  });
  // guarded has already turned protocol and network failures into errors; what arrives here is the
  // server's tagged answer, and anything but OK is a failed login.
  if (done.word != "OK") {
    // A server that cannot check the password now has not refused it.
    const Origin origin =
        done.code == "UNAVAILABLE" ? Origin::server_refused : Origin::auth_refused;
    throw raised(origin, host, "auth: login failed: " + login_refusal_text(done, password));
  }
  session_ = std::make_unique<Session>(std::move(session));
}

std::vector<std::string> ImapClient::connect() {
  // A live session is reused: calling connect again skips TCP, TLS and LOGIN but asks for the
  // capabilities and sends ENABLE anew.
  if (!session_) open_session();
  if (!session_) not_connected(host);

  std::vector<std::string> announced;
  // Asked after LOGIN because a server may announce more once the user is authenticated. Names are
  // collected from each untagged CAPABILITY response until the tagged reply, which must be OK.
  guarded({"CAPABILITY"}, [&] {
    std::string tag = session_->send("CAPABILITY", kNoDeadline);
    Response done = session_->read_until(tag, kNoDeadline, [&](Response& r) {
      if (r.word != "CAPABILITY") return;
      for (const auto& v : r.values) {
        if (auto s = v.as_string()) announced.push_back(*s);
      }
    });
    require_ok(done);
  });

  offers_namespace_ = std::any_of(announced.begin(), announced.end(), [](const std::string& a) {
    return text::ascii_iequals(a, "NAMESPACE");
  });
  // Walking the table rather than the announcement fixes the order and drops duplicates: "IDLE
  // QRESYNC IDLE" gives QRESYNC, IDLE. Only IMAP4rev1 matches in any letter case.
  std::vector<std::string> kept;
  for (std::string_view name : kKeptCapabilities) {
    bool found = std::any_of(announced.begin(), announced.end(), [&](const std::string& a) {
      return name == "IMAP4rev1" ? text::ascii_iequals(a, name) : a == name;
    });
    if (found) kept.emplace_back(name);
  }
  // Cleared first so that a value from an earlier connect cannot survive when nothing is enabled
  // this time.
  qresync_enabled = false;
  auto holds = [&](std::string_view n) {
    return std::find(kept.begin(), kept.end(), n) != kept.end();
  };
  // One ENABLE is enough, since enabling QRESYNC also covers CONDSTORE.
  std::string ext = holds("QRESYNC") ? "QRESYNC" : holds("CONDSTORE") ? "CONDSTORE" : "";
  if (!ext.empty()) {
    // Caught here instead of going through guarded, because a refused ENABLE is no reason to fail
    // the connect: the account goes on without the extension.
    try {
      std::string tag = session_->send("ENABLE " + ext, kNoDeadline);
      require_ok(session_->read_until(tag, kNoDeadline));
      if (ext == "QRESYNC") qresync_enabled = true;
    } catch (const ImapFailure& e) {
      if (session_->broken()) session_.reset();
      // A requested stop must end the connect, so it is told apart before the failure is treated
      // as a refusal.
      if (e.kind() == ImapFailure::Kind::Stopped) throw stopped_error();
      spdlog::warn("imap: ENABLE {} rejected by server, degrading: {}", ext, e.what());
      // The name leaves the list along with the feature, so callers do not see QRESYNC as
      // available; CONDSTORE stays if it was announced. The find cannot miss, as ext is QRESYNC
      // only when kept holds it.
      if (ext == "QRESYNC") kept.erase(std::find(kept.begin(), kept.end(), "QRESYNC"));
    }
  }
  capabilities = kept;
  return kept;
}

}  // namespace ostrakon::imap
