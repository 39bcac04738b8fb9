/*
 * Plays a text script against one client on a background thread and keeps the failure that stopped
 * it as text. The constructor binds a loopback port and starts the thread; run() accepts the
 * client, walks the script step by step and does its reading, writing and TLS through one Conn.
 * The two threads meet at error_, guarded by mu_, and at the atomic released_. A test connects to
 * port(), drives its client, then calls finish(), which joins the thread before it reads the
 * verdict.
 */
#include "testing/fake_imap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace ostrakon::testing {
namespace {

// A script step that waits for the client gives up after this long.
constexpr int kClientWaitMs = 10000;

// The accepted connection, owned until run() returns. Reads go through buf_, so bytes that arrive
// beyond the current step stay there for the next one. Errors are thrown, and run() turns them
// into the script's verdict.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() {
    // SSL_free sends no close_notify, so a TLS client sees the bare end of the TCP stream, as with
    // a dropped connection.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  // The certificate and key are read when the TLS step runs, so a script without that step works
  // with the default, empty identity. Once ssl_ is set, send() and fill() go through it.
  void start_tls(const FakeTlsIdentity& id) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, id.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, id.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("fake server: cannot load its certificate");
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      throw std::runtime_error("fake server: TLS handshake failed");
    }
    buf_.clear();  // nothing read in plain text carries over
  }

  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off))
                       : ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("fake server: client went away while sending");
      off += static_cast<size_t>(n);
    }
  }

  // More bytes from the client; false at its end of stream.
  bool fill() {
    // poll() sees the socket, not the bytes OpenSSL has already decrypted. Without the SSL_pending
    // test, the rest of a record larger than the chunk could sit unread while poll() times out.
    // The time limit starts anew with each call.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kClientWaitMs) <= 0) throw std::runtime_error("fake server: client silent");
    }
    char chunk[4096];
    ssize_t n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    // A read error counts as the end of the stream too; the callers report both as a client that
    // closed.
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Returns the next line without its CR LF. With "a1 NOOP\r\na2" in the buffer it returns "a1
  // NOOP" and leaves "a2" for the next call.
  std::string line() {
    for (;;) {
      size_t lf = buf_.find("\r\n");
      if (lf != std::string::npos) {
        std::string l = buf_.substr(0, lf);
        buf_.erase(0, lf + 2);
        return l;
      }
      if (!fill()) throw std::runtime_error("fake server: client closed; unread: " + buf_);
    }
  }

  // Takes exactly n bytes, line ends included. If the client sends "hello\r\n", the step "C# 5"
  // takes "hello", and a "C:" step with no text then matches the CR LF that is left.
  std::string bytes(size_t n) {
    while (buf_.size() < n) {
      if (!fill()) throw std::runtime_error("fake server: client closed inside a literal");
    }
    std::string b = buf_.substr(0, n);
    buf_.erase(0, n);
    return b;
  }

  void wait(int ms) { readable(ms); }

  // True when the client sent something or closed within `ms`.
  bool readable(int ms) {
    // Bytes already buffered count as activity, so a WAIT or HOLD ends at once when the client
    // sent ahead of the script.
    if (!buf_.empty() || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

}  // namespace

FakeImapServer::FakeImapServer(std::string script, FakeTlsIdentity tls)
    : script_(std::move(script)), tls_(std::move(tls)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    throw std::runtime_error("fake server: cannot listen");
  }
  // The port was bound as 0, so the kernel chose one; getsockname tells which. The thread starts
  // last because run() uses the members set above.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

// The shutdown wakes a thread still polling for a client, so the join need not sit out the connect
// timeout. A script in a HOLD step goes on until release() or the client ends it.
FakeImapServer::~FakeImapServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string FakeImapServer::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  return error_;
}

void FakeImapServer::release() { released_ = true; }

void FakeImapServer::run() {
  // OpenSSL writes with write(2); a client that already left must give
  // EPIPE here, not kill the test process.
  sigset_t pipe_set;
  // The mask belongs to this thread alone; the rest of the test process keeps its own SIGPIPE
  // handling.
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, kClientWaitMs) <= 0) {
    std::lock_guard lock(mu_);
    error_ = "no client connected";
    return;
  }
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    std::lock_guard lock(mu_);
    error_ = "accept failed";
    return;
  }
  // One client per script: later connects are refused at once instead of
  // waiting in the backlog for a greeting that never comes.
  ::shutdown(listen_fd_, SHUT_RDWR);
  Conn conn(fd);
  std::istringstream in(script_);
  std::string step;
  std::string pending;  // S steps waiting to go out together
  int line_no = 0;
  auto flush = [&] {
    if (!pending.empty()) conn.send(pending);
    pending.clear();
  };
  try {
    while (std::getline(in, step)) {
      // Blank and comment lines are counted too, so the number in a mismatch message is the line's
      // place in the script text.
      ++line_no;
      while (!step.empty() && step.front() == ' ') step.erase(0, 1);
      if (step.empty() || step[0] == '#') continue;
      std::string op = step.substr(0, 2);
      // The text starts after the two-character op and one space: "S: * OK" gives op "S:" and arg
      // "* OK".
      std::string arg = step.size() > 3 ? step.substr(3) : "";
      if (op == "S:") {
        pending += arg + "\r\n";
        continue;
      }
      if (op == "S!") {
        for (size_t at; (at = arg.find("\\r\\n")) != std::string::npos;) arg.replace(at, 4, "\r\n");
        pending += arg;
        continue;
      }
      // Any step other than S sends what has gathered first. This is how a STARTTLS reply and
      // injected plain text reach the client in one write, before the TLS step begins.
      flush();
      if (op == "C:" || op == "C~") {
        std::string got = conn.line();
        bool ok = op == "C:" ? got == arg : got.rfind(arg, 0) == 0;
        if (!ok)
          throw std::runtime_error("step " + std::to_string(line_no) + ": expected \"" + arg +
                                   "\", client sent \"" + got + "\"");
      } else if (op == "C#") {
        conn.bytes(std::stoul(arg));
      } else if (step == "TLS") {
        conn.start_tls(tls_);
      } else if (step.rfind("WAIT", 0) == 0) {
        conn.wait(std::stoi(step.substr(5)));
      } else if (step == "HOLD") {
        // Looks at released_ between short polls, so release() is noticed within about 50 ms. The
        // flag is never reset, so later HOLD steps end at once as well.
        while (!released_ && !conn.readable(50)) {
        }
      } else if (step == "X") {
        return;
      } else {
        throw std::runtime_error("bad script step: " + step);
      }
    }
    // Sends S steps at the very end of the script, inside the try so that a failed send is
    // reported too.
    flush();
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    error_ = e.what();
  }
}

}  // namespace ostrakon::testing
