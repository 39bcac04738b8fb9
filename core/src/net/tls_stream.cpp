/*
 * Moves bytes over one socket, in plain text or through OpenSSL, behind the same read and write
 * calls. fill fetches one chunk and append stores it in buf_, where pos_ marks how much has been
 * consumed; read_line and read_exact serve from there and call fill when they run short. The
 * socket is non-blocking, so the loops try first and go to wait_io when the call cannot proceed,
 * until the deadline, the inactivity limit or the stop descriptor ends the wait. start_tls can
 * turn a stream already in use from plain text to TLS.
 */
#include "net/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/io_error.h"
#include "net/tls_internal.h"

namespace ostrakon::net {
namespace {

// Reads ask the socket for this much at a time.
constexpr size_t kReadChunk = 16 * 1024;
// Consumed bytes are dropped from the front of the buffer once they exceed this.
constexpr size_t kCompactAt = 64 * 1024;

// A socket BIO that writes with MSG_NOSIGNAL: a peer that went away must
// give "broken pipe", not kill the process with SIGPIPE.
int bio_write(BIO* b, const char* data, int len) {
  // A flag left by an earlier call has to go: SSL_get_error reads it to tell "try again" from a
  // real failure.
  BIO_clear_retry_flags(b);
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0) {
    // With the flag set SSL_get_error answers WANT_WRITE and the caller waits; without it the
    // caller sees SSL_ERROR_SYSCALL and words errno.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

// The read side of the same scheme. A closed peer makes recv return 0, which is passed on for
// OpenSSL to treat as the end of the stream.
int bio_read(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  ssize_t n = ::recv(fd, data, static_cast<size_t>(len), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(n);
}

// OpenSSL flushes during the handshake and needs success for it; nothing is buffered here, so
// there is nothing to do. Other commands get 0.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* socket_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrakon socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

// Takes the newest queued error, then empties the queue so that it cannot distort a later
// SSL_get_error. The text is empty when nothing was queued, which the handshake, read and write
// loops take as the peer having closed.
std::string openssl_error_text() {
  unsigned long e = ERR_peek_last_error();
  std::string text;
  if (e) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : "tls error";
  }
  ERR_clear_error();
  return text;
}

}  // namespace

Stream::Stream(Fd fd) : fd_(std::move(fd)) {}

Stream::~Stream() { free_ssl(); }

// Nulling the source's ssl_ keeps its destructor from freeing the session that moved. The session
// survives the move because its BIO holds the descriptor number and its note is on the heap;
// neither points at the Stream.
Stream::Stream(Stream&& o) noexcept
    : fd_(std::move(o.fd_)),
      ssl_(std::exchange(o.ssl_, nullptr)),
      config_(std::move(o.config_)),
      buf_(std::move(o.buf_)),
      pos_(std::exchange(o.pos_, 0)),
      growth_limit_(o.growth_limit_),
      high_water_(o.high_water_),
      idle_limit_(o.idle_limit_),
      stop_fd_(o.stop_fd_) {}

Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    // The old session goes first, while its descriptor is still in place; overwriting ssl_ would
    // leak it.
    free_ssl();
    fd_ = std::move(o.fd_);
    ssl_ = std::exchange(o.ssl_, nullptr);
    config_ = std::move(o.config_);
    buf_ = std::move(o.buf_);
    pos_ = std::exchange(o.pos_, 0);
    growth_limit_ = o.growth_limit_;
    high_water_ = o.high_water_;
    idle_limit_ = o.idle_limit_;
    stop_fd_ = o.stop_fd_;
  }
  return *this;
}

// The note has to be deleted before SSL_free, since it is reachable only through the SSL object.
// SSL_free releases the BIO as well, but that does not close the socket, which belongs to fd_.
void Stream::free_ssl() {
  if (!ssl_) return;
  delete static_cast<detail::VerifyNote*>(SSL_get_ex_data(ssl_, detail::verify_note_index()));
  // No close_notify: the connection is simply dropped, as a session end is.
  SSL_free(ssl_);
  ssl_ = nullptr;
}

void Stream::wait_io(bool for_write, Deadline deadline) {
  // The inactivity limit starts anew with each wait, while the deadline bounds them all. With a 30
  // s limit and 10 s to the deadline the wait lasts 10 s and reports "deadline passed"; with 60 s
  // left it lasts 30 s and reports "no data".
  Deadline until = std::min(deadline, Clock::now() + idle_limit_);
  const int stops[1] = {stop_fd_};
  const auto waited =
      wait_fd(fd_.get(), for_write, until, std::span<const int>(stops, stop_fd_ >= 0 ? 1 : 0));
  if (waited == WaitResult::Interrupted) throw NetError(NetError::Kind::Interrupted, "stopped");
  if (waited == WaitResult::TimedOut) {
    throw NetError(NetError::Kind::Timeout, until == deadline ? "deadline passed" : "no data");
  }
}

void Stream::start_tls(const TlsConfigPtr& config, const std::string& host, Deadline deadline) {
  // Bytes that came in plain text before the handshake are dropped, so they cannot be read later
  // as if they had arrived under TLS.
  discard_buffered();
  free_ssl();
  config_ = config;
  ssl_ = SSL_new(config->ctx());
  if (!ssl_) throw NetError(NetError::Kind::Tls, openssl_error_text());
  auto* note = new detail::VerifyNote;
  SSL_set_ex_data(ssl_, detail::verify_note_index(), note);
  BIO* bio = BIO_new(socket_bio_method());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_.get())));
  // One BIO serves both directions; the SSL takes over its single reference, so it is not freed
  // here.
  SSL_set_bio(ssl_, bio, bio);
  const bool ip = is_ip_literal(host);
  // The server name extension carries DNS names only, so an IP literal is not sent.
  if (!ip) SSL_set_tlsext_host_name(ssl_, host.c_str());
  // The other two kinds replace the chain check with their callback, which does not look at names.
  if (config->trust() == TlsConfig::Trust::Ordinary) {
    if (ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
      // Subject alternative names only, as browsers check: a name in the
      // subject's CN alone is not the server's.
      SSL_set_hostflags(ssl_,
                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      SSL_set1_host(ssl_, host.c_str());
    }
  }
  ERR_clear_error();
  for (;;) {
    // Cleared so that a nonzero value after a failure comes from this call and not from an older
    // one.
    errno = 0;
    int rc = SSL_connect(ssl_);
    if (rc == 1) return;
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      wait_io(err == SSL_ERROR_WANT_WRITE, deadline);
      continue;
    }
    // Saved at once, because the calls below may change errno.
    int saved_errno = errno;
    std::string text;
    bool untrusted = false;
    // The order matters: a refused pin also sets a verify result, whose text would hide the
    // mismatch. These first two cases alone count as untrusted; later ones mean the connection or
    // the protocol broke.
    if (note->pin_mismatch) {
      text = "certificate fingerprint mismatch";
      untrusted = true;
    } else if (long vr = SSL_get_verify_result(ssl_); vr != X509_V_OK) {
      text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(vr);
      untrusted = true;
    } else if (err == SSL_ERROR_SYSCALL && saved_errno != 0) {
      ERR_clear_error();
      throw NetError(NetError::Kind::Io, io_error_text(saved_errno));
    } else {
      text = openssl_error_text();
      if (text.empty() || text == "unexpected eof while reading") {
        ERR_clear_error();
        throw NetError(NetError::Kind::Eof, kEofText);
      }
    }
    ERR_clear_error();
    throw NetError(NetError::Kind::Tls, text, untrusted);
  }
}

// Empty on a plain stream or when the peer has presented no certificate. The pointer is borrowed
// from the session, so it is not freed.
std::string Stream::peer_certificate_der() const {
  if (!ssl_) return {};
  X509* cert = SSL_get0_peer_certificate(ssl_);
  return cert ? detail::der_of(cert) : std::string();
}

size_t Stream::buffered() const {
  size_t n = buf_.size() - pos_;
  // Bytes OpenSSL has decrypted but not yet handed over count as well.
  if (ssl_) n += static_cast<size_t>(std::max(0, SSL_pending(ssl_)));
  return n;
}

void Stream::discard_buffered() {
  buf_.clear();
  pos_ = 0;
}

// Advancing pos_ is cheap, and the front is erased only once 64 KiB of it are consumed, so short
// lines do not shift the rest each time. A larger n than is held just empties the buffer. Views of
// the buffer taken earlier are no longer valid.
void Stream::consume(size_t n) {
  pos_ += std::min(n, buf_.size() - pos_);
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAt) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

void Stream::append(const char* bytes, size_t n) {
  const size_t unread = buf_.size() - pos_;
  // Example with growth_limit_ 100000: most is 100000 + 16384 = 116384. A full buffer of capacity
  // 32768 would double to 65536, which is above half of most (58192), so it grows straight to
  // 116384. Without a limit it plainly doubles, or takes unread + n if that is more.
  if (buf_.size() + n > buf_.capacity()) {
    size_t want = std::max(unread + n, buf_.capacity() * 2);
    if (growth_limit_) {
      // Within one doubling of the most the reader can use: straight to that,
      // which also spares the last copy.
      const size_t most = std::max(unread + n, *growth_limit_ + kReadChunk);
      if (want > most / 2) want = most;
    }
    // A fresh string takes the size asked for; reserve on a full one would
    // double all the same. The consumed front is left behind.
    std::string grown;
    grown.reserve(want);
    grown.append(buf_, pos_);
    buf_.swap(grown);
    pos_ = 0;
  }
  buf_.append(bytes, n);
  high_water_ = std::max(high_water_, buf_.capacity());
}

// Returns after adding at least one byte, or throws. It reads before it waits, so bytes already
// there are delivered even when the deadline has passed.
void Stream::fill(Deadline deadline) {
  char chunk[kReadChunk];
  for (;;) {
    if (ssl_) {
      // SSL_get_error also consults the thread's error queue, so a leftover entry would turn a
      // plain wait into a failure.
      ERR_clear_error();
      errno = 0;
      int rc = SSL_read(ssl_, chunk, sizeof chunk);
      if (rc > 0) {
        append(chunk, static_cast<size_t>(rc));
        return;
      }
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // Waits in the direction OpenSSL names: a TLS read can first need to send something.
        wait_io(err == SSL_ERROR_WANT_WRITE, deadline);
        continue;
      }
      int saved_errno = errno;
      // An orderly close is still Eof here, because the caller wanted more bytes.
      if (err == SSL_ERROR_ZERO_RETURN) throw NetError(NetError::Kind::Eof, kEofText);
      if (err == SSL_ERROR_SYSCALL && saved_errno != 0) {
        ERR_clear_error();
        throw NetError(NetError::Kind::Io, io_error_text(saved_errno));
      }
      std::string text = openssl_error_text();
      // A peer that closes TCP without close_notify: the stream just ended.
      if (text.empty() || text == "unexpected eof while reading") {
        throw NetError(NetError::Kind::Eof, kEofText);
      }
      throw NetError(NetError::Kind::Tls, text);
    }
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      append(chunk, static_cast<size_t>(n));
      return;
    }
    if (n == 0) throw NetError(NetError::Kind::Eof, kEofText);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_io(false, deadline);
      continue;
    }
    throw NetError(NetError::Kind::Io, io_error_text(errno));
  }
}

// Returns the line without its ending; max_len does not count the ending either. With "ab\r\ncd"
// buffered, lf is 3, the carriage return cuts len to 2, "ab" is returned and 4 bytes are consumed,
// leaving "cd". scanned keeps each round from searching the same bytes again.
std::string Stream::read_line(size_t max_len, Deadline deadline) {
  size_t scanned = 0;
  for (;;) {
    std::string_view d = data();
    size_t lf = d.find('\n', scanned);
    if (lf != std::string_view::npos) {
      size_t len = lf;
      if (len > 0 && d[len - 1] == '\r') --len;
      if (len > max_len) throw NetError(NetError::Kind::TooLong, "line too long");
      // Copied before consume, which may erase the bytes d points at.
      std::string line(d.substr(0, len));
      consume(lf + 1);
      return line;
    }
    scanned = d.size();
    // The extra byte allows for a carriage return whose line feed is still to come: with max_len
    // 10, 11 bytes may yet be a valid line, 12 cannot.
    if (scanned > max_len + 1) throw NetError(NetError::Kind::TooLong, "line too long");
    fill(deadline);
  }
}

// Appends to out without clearing it, and passes bytes on as they arrive, so a large n need not
// fit in the buffer at once. If fill throws, out keeps what was already read.
void Stream::read_exact(size_t n, std::string& out, Deadline deadline) {
  while (n > 0) {
    if (data().empty()) fill(deadline);
    std::string_view d = data();
    size_t take = std::min(n, d.size());
    out.append(d.substr(0, take));
    consume(take);
    n -= take;
  }
}

// If this throws, part of the bytes may already have been sent, and the caller is not told how
// much.
void Stream::write_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      size_t written = 0;
      // OpenSSL requires a write that had to wait to be repeated with the same data; that holds
      // because bytes shrinks only after a success.
      int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
      if (rc == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        wait_io(err == SSL_ERROR_WANT_WRITE, deadline);
        continue;
      }
      int saved_errno = errno;
      if (err == SSL_ERROR_SYSCALL && saved_errno != 0) {
        ERR_clear_error();
        throw NetError(NetError::Kind::Io, io_error_text(saved_errno));
      }
      if (err == SSL_ERROR_ZERO_RETURN) throw NetError(NetError::Kind::Eof, kEofText);
      std::string text = openssl_error_text();
      throw NetError(NetError::Kind::Tls, text.empty() ? std::string(kEofText) : text);
    }
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_io(true, deadline);
      continue;
    }
    throw NetError(NetError::Kind::Io, io_error_text(errno));
  }
}

// Unlike wait_readable, this ignores what lies unread in buf_, so a caller holding an incomplete
// piece can wait for the rest of it.
WaitResult Stream::wait_for_more(Deadline deadline, std::span<const int> interrupts) {
  if (ssl_ && SSL_pending(ssl_) > 0) return WaitResult::Ready;
  return wait_fd(fd_.get(), false, deadline, interrupts);
}

// Takes in at most one chunk: true when bytes were added, false when none were there. Other
// failures, including the end of the stream, are passed on.
bool Stream::read_available() {
  try {
    // A deadline already passed makes fill give up instead of waiting.
    fill(Deadline::min());
    return true;
  } catch (const NetError& e) {
    if (e.kind() == NetError::Kind::Timeout) return false;
    throw;
  }
}

WaitResult Stream::wait_readable(Deadline deadline, std::span<const int> interrupts) {
  // Decrypted records already inside OpenSSL never make the socket readable.
  if (buffered() > 0) return WaitResult::Ready;
  return wait_fd(fd_.get(), false, deadline, interrupts);
}

}  // namespace ostrakon::net
