// A byte stream to a mail server: a non-blocking TCP socket, upgraded to TLS
// at once (implicit TLS) or after STARTTLS, read through our own buffer with
// a deadline on every operation. Our own stream rather than a library's so
// that pinning, deadlines and interruptible waits behave exactly as we need.
//
// API for protocol code (IMAP, the pinned SMTP session):
//   auto cfg = pin ? client_config_pinned(*pin) : client_config();   // tls_config.h
//   Stream s(connect_tcp(host, port, 20s));                          // socket.h
//   s.start_tls(cfg, host, deadline);      // implicit TLS: right away
//   ... or after the plain STARTTLS exchange: check s.buffered() (SMTP refuses
//   a session with bytes already buffered; IMAP calls discard_buffered()),
//   then s.start_tls(cfg, host, deadline).
//   std::string line = s.read_line(max_len, deadline);   // without CR LF
//   s.read_exact(n, out, deadline);  s.write_all(bytes, deadline);
//   s.wait_readable(deadline, {wake_fd, stop_fd});      // IDLE-style races
// Every wait also ends after `idle_limit()` without a byte (default 300 s),
// and, once set_stop_fd names one, when the stop descriptor is raised.
// Failures throw NetError (io_error.h): Timeout, Io (text from
// io_error_text), Interrupted ("stopped"), Eof ("unexpected end of file"), Tls (handshake or record
// layer; a pin mismatch says "certificate fingerprint mismatch"), TooLong.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/socket.h"
#include "net/tls_config.h"

struct ssl_st;

namespace ostrakon::net {

// A wait that sees no byte for this long ends the exchange: without it a
// half-open connection would hang an account loop for good.
inline constexpr std::chrono::seconds kDefaultIdleLimit{300};

class Stream {
 public:
  explicit Stream(Fd fd);
  ~Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Runs the TLS handshake over the socket under `config`'s trust, with
  // `host` as the name checked (DNS name with SNI; an IP literal gets the IP
  // check and no SNI). Bytes still buffered from the plain phase are
  // discarded first: nothing read before TLS is trusted after it.
  void start_tls(const TlsConfigPtr& config, const std::string& host, Deadline deadline);
  bool is_tls() const { return ssl_ != nullptr; }

  // DER bytes of the certificate the server presented (after start_tls).
  std::string peer_certificate_der() const;

  // Bytes received and not yet consumed (our buffer plus TLS records already
  // decrypted but unread).
  size_t buffered() const;
  void discard_buffered();

  // One line without its CR LF (a bare LF also ends a line). A line longer
  // than `max_len` throws TooLong; the end of stream throws Eof.
  std::string read_line(size_t max_len, Deadline deadline);
  // Exactly n bytes appended to `out`, read in chunks (never reserved from n).
  void read_exact(size_t n, std::string& out, Deadline deadline);
  void write_all(std::string_view bytes, Deadline deadline);

  // Lower-level access for parsers that scan the buffer themselves.
  std::string_view data() const { return std::string_view(buf_).substr(pos_); }
  void consume(size_t n);
  // Reads at least one more byte into the buffer; Eof at the end of stream.
  void fill(Deadline deadline);
  // The most unconsumed bytes the reader can still use before it refuses
  // what it reads (a line past its cap). The buffer grows by doubling, but
  // never far past this: doubling alone would take a buffer just past a
  // 64 MiB cap to 128 MiB. Absent: no limit.
  void set_growth_limit(std::optional<size_t> bytes) { growth_limit_ = bytes; }
  // The largest the buffer's allocation has been (for tests of the caps).
  size_t buffer_high_water() const { return high_water_; }

  // Ready when data is buffered or arrives, TimedOut at the deadline (the
  // idle limit does not apply here), Interrupted when an interrupt fd fires.
  WaitResult wait_readable(Deadline deadline, std::span<const int> interrupts = {});
  // The same, but bytes already in our buffer do not count: for a caller
  // holding part of a response that waits for the rest.
  WaitResult wait_for_more(Deadline deadline, std::span<const int> interrupts = {});
  // Reads whatever is available without waiting; false when nothing came
  // (a TLS record may be incomplete, or carry no application data). Eof at
  // the end of stream.
  bool read_available();

  // A descriptor (an eventfd) whose raising ends every read, write and
  // handshake wait with Interrupted; -1: none. wait_readable and
  // wait_for_more watch only the interrupts their caller gives.
  void set_stop_fd(int fd) { stop_fd_ = fd; }

  std::chrono::milliseconds idle_limit() const { return idle_limit_; }
  void set_idle_limit(std::chrono::milliseconds limit) { idle_limit_ = limit; }

  int fd() const { return fd_.get(); }

 private:
  // Waits for the socket under the deadline and the idle limit.
  void wait_io(bool for_write, Deadline deadline);
  void append(const char* bytes, size_t n);
  void free_ssl();

  Fd fd_;
  ssl_st* ssl_ = nullptr;
  TlsConfigPtr config_;  // keeps the SSL_CTX alive while ssl_ uses it
  std::string buf_;
  size_t pos_ = 0;
  std::optional<size_t> growth_limit_;
  size_t high_water_ = 0;
  std::chrono::milliseconds idle_limit_ = kDefaultIdleLimit;
  int stop_fd_ = -1;
};

}  // namespace ostrakon::net
