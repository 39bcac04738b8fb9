/*
 * Plays a list of steps to one client on a background thread and records each line the client
 * sends. The functions in fake build the steps, the constructor opens the port and starts run(),
 * and run() goes through the steps until one ends the dialogue or the list is used up.
 * transcript() and problems() join the thread before they return, so they belong after the client
 * is done; wait_for_line() is for looking in while the connection lasts. Joining also writes to
 * the stop pipe, which ends a hold but not a read.
 */
#include "testing/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace ostrakon::testing {
namespace {

// Long enough for a sanitizer build under load, short enough that a client
// that never connects or never closes fails its test instead of hanging it.
constexpr int kWaitMs = 15000;
// A held connection ends when the client closes it or the test is done with
// the server; this only keeps a forgotten one from lasting for ever.
constexpr int kHoldMs = 300000;

// Owns the socket and the TLS state, so each return in run() closes the connection. While ssl is
// null, reads and writes are plain text.
struct Conn {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;

  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  // One byte at a time, so nothing past the line (a TLS hello after
  // STARTTLS) is taken from the socket. False at the end of the stream.
  bool read_byte(char& c) {
    if (ssl) return SSL_read(ssl, &c, 1) == 1;
    return ::recv(fd, &c, 1, 0) == 1;
  }

  // Keeps the line end, so a bare LF and a CR LF stay distinct in the transcript. A stream that
  // ends after "QUI" yields "QUI" first and nullopt on the next call. A receive timeout looks the
  // same as the end of the stream.
  std::optional<std::string> read_line() {
    std::string line;
    char c;
    while (read_byte(c)) {
      line += c;
      if (c == '\n') return line;
    }
    if (line.empty()) return std::nullopt;
    return line;
  }

  void write(const std::string& bytes) {
    if (ssl) {
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }
};

}  // namespace

namespace fake {
FakeStep send(std::string bytes) { return {FakeStep::Kind::Send, std::move(bytes), {}}; }
FakeStep expect(std::string line) { return {FakeStep::Kind::Expect, std::move(line), {}}; }
FakeStep start_tls() { return {FakeStep::Kind::StartTls, {}, {}}; }
FakeStep serve(std::vector<std::pair<std::string, std::string>> rules) {
  return {FakeStep::Kind::Serve, {}, std::move(rules)};
}
FakeStep drain() { return {FakeStep::Kind::Drain, {}, {}}; }
FakeStep hold() { return {FakeStep::Kind::Hold, {}, {}}; }
FakeStep close() { return {FakeStep::Kind::Close, {}, {}}; }
}  // namespace fake

FakeSmtp::FakeSmtp(std::vector<FakeStep> script, std::optional<FakeIdentity> identity)
    : script_(std::move(script)), identity_(std::move(identity)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake smtp: socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake smtp: bind failed");
  }
  // Port 0 was bound, so the port the kernel picked is read back here.
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe must exist before the thread starts, since a hold step polls its read end.
  if (pipe(stop_pipe_) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake smtp: pipe failed");
  }
  thread_ = std::thread([this] { run(); });
}

// The thread uses the listening socket and the pipe, so it is joined before they are closed.
FakeSmtp::~FakeSmtp() {
  join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

// The byte is never read, so the pipe stays readable and a hold that begins after this call also
// ends at once. Other steps don't watch the pipe: a drain or serve still waits for the client to
// close or for the receive timeout.
void FakeSmtp::join() {
  if (!thread_.joinable()) return;
  const char stop = 1;
  [[maybe_unused]] auto n = ::write(stop_pipe_[1], &stop, 1);
  thread_.join();
}

// No lock is needed after the join, as nothing writes the transcript any more. The reference is
// valid as long as the server object.
const std::vector<std::string>& FakeSmtp::transcript() {
  join();
  return transcript_;
}

const std::string& FakeSmtp::problems() {
  join();
  return problems_;
}

// Searches the whole transcript, so a line that came before the call counts too. If the script has
// ended without such a line, the call still waits out its timeout.
bool FakeSmtp::wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return line_came_.wait_for(lock, timeout, [&] {
    return std::any_of(transcript_.begin(), transcript_.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  });
}

void FakeSmtp::run() {
  pollfd p{listen_fd_, POLLIN, 0};
  if (poll(&p, 1, kWaitMs) <= 0) {
    problems_ = "no client connected";
    return;
  }
  Conn conn;
  conn.fd = ::accept(listen_fd_, nullptr, nullptr);
  if (conn.fd < 0) {
    problems_ = "accept failed";
    return;
  }
  // 15000 ms gives 15 whole seconds. The limit holds for each receive or send call, not for the
  // whole dialogue.
  timeval tv{kWaitMs / 1000, 0};
  setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  // Steps read lines through this, so message data and mismatched lines reach the transcript as
  // well. Notifying on each line lets wait_for_line() check again.
  auto record = [&]() -> std::optional<std::string> {
    auto line = conn.read_line();
    if (line) {
      std::lock_guard lock(mutex_);
      transcript_.push_back(*line);
      line_came_.notify_all();
    }
    return line;
  };
  auto drain = [&] {
    while (record()) {
    }
  };
  // POLLRDHUP rather than POLLIN for the client: unread bytes would make POLLIN return at once,
  // while the hold must outlast them. The second entry is the stop byte from join().
  auto hold = [&] {
    // Wait for the client's FIN without reading what it sent.
    pollfd h[2] = {{conn.fd, POLLRDHUP, 0}, {stop_pipe_[0], POLLIN, 0}};
    poll(h, 2, kHoldMs);
  };

  for (const auto& step : script_) {
    switch (step.kind) {
      case FakeStep::Kind::Send:
        conn.write(step.bytes);
        break;
      case FakeStep::Kind::Expect: {
        auto line = record();
        // An empty optional differs from any string, so the end of the stream is a mismatch too.
        // The expected text needs its "\r\n", since the line still has it.
        if (line != step.bytes) {
          problems_ += "expected " + step.bytes + " got " + line.value_or("end of stream") + "\n";
          return;
        }
        break;
      }
      case FakeStep::Kind::StartTls: {
        // The identity is needed only when this step is reached; scripts in plain text can leave
        // it out.
        if (!identity_) {
          problems_ += "no TLS identity\n";
          return;
        }
        conn.ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(conn.ctx, identity_->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(conn.ctx, identity_->key.c_str(), SSL_FILETYPE_PEM) != 1) {
          problems_ += "cannot load the TLS identity\n";
          return;
        }
        conn.ssl = SSL_new(conn.ctx);
        SSL_set_fd(conn.ssl, conn.fd);
        if (SSL_accept(conn.ssl) != 1) {
          problems_ += "TLS handshake failed\n";
          ERR_clear_error();
          return;
        }
        break;
      }
      case FakeStep::Kind::Serve: {
        // Runs until the stream ends and then returns, so steps placed after a serve step are not
        // reached.
        while (auto line = record()) {
          std::string reply = "500 unexpected\r\n";
          // Order matters: a rule for "RCPT TO:<bob" must stand before one for "RCPT", or the
          // general one answers first. An empty prefix matches every line and can close the list
          // as a default.
          for (const auto& [prefix, answer] : step.rules) {
            if (line->rfind(prefix, 0) == 0) {
              reply = answer;
              break;
            }
          }
          // Checked before the write, so the marker text itself is never sent to the client.
          if (reply == fake::kHoldAnswer) {
            hold();
            return;
          }
          if (!reply.empty()) conn.write(reply);
          // Must come before the plain "354" test, which this reply would match too. The client
          // gets its go-ahead, then nobody reads the message it sends.
          if (reply.rfind("354 hold", 0) == 0) {
            hold();
            return;
          }
          // Message lines are recorded but not matched against the rules. Only a line that is
          // exactly a dot and CR LF ends them; a dot-stuffed "..\r\n" does not.
          if (reply.rfind("354", 0) == 0) {
            while (auto data = record()) {
              if (*data == ".\r\n") break;
            }
            // The data is in, and the verdict never comes.
            if (reply.rfind("354 close", 0) == 0) return;
            conn.write("250 queued\r\n");
          }
        }
        return;
      }
      case FakeStep::Kind::Drain:
        drain();
        return;
      case FakeStep::Kind::Hold:
        hold();
        return;
      case FakeStep::Kind::Close:
        return;
    }
  }
  // Without a closing step, reading goes on so that late lines such as QUIT are still recorded,
  // and the server doesn't hang up first.
  drain();
}

}  // namespace ostrakon::testing
