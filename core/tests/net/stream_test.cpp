// The plain phase of a stream over a socket pair: lines, limits, buffering.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/builtin_roots.h"
#include "net/io_error.h"
#include "net/tls_stream.h"

namespace ostrakon::net {
namespace {

using namespace std::chrono_literals;

// A connected pair with the Stream under test on one end and a bare descriptor on the other,
// through which the test plays the server. The destructor closes peer, so a test that closes it
// early must set it to -1 to avoid a second close.
struct Pair {
  Pair() {
    int fds[2];
    // SOCK_NONBLOCK applies to both ends, so waiting up to a deadline is left to the Stream.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    stream = std::make_unique<Stream>(Fd(fds[0]));
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) close(peer);
  }
  void send(const std::string& s) { ASSERT_EQ(write(peer, s.data(), s.size()), ssize_t(s.size())); }
  std::unique_ptr<Stream> stream;
  int peer = -1;
};

NetError::Kind failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const NetError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  // Io is only a filler to satisfy the return type; ADD_FAILURE has already failed the test.
  return NetError::Kind::Io;
}

TEST(Stream, ReadsLinesAndKnowsWhatIsBuffered) {
  Pair p;
  p.send("220 ready\r\n250-a\n250 b\r\nrest");
  auto d = Clock::now() + 5s;
  EXPECT_EQ(p.stream->read_line(100, d), "220 ready");
  // The rest came in the same segment and waits in the buffer: a caller
  // about to start TLS can see it.
  EXPECT_GT(p.stream->buffered(), 0u);
  // This line ends in a bare "\n", which is accepted like "\r\n" and stripped as well.
  EXPECT_EQ(p.stream->read_line(100, d), "250-a");
  EXPECT_EQ(p.stream->read_line(100, d), "250 b");
  std::string out;
  p.stream->read_exact(4, out, d);
  EXPECT_EQ(out, "rest");
  EXPECT_EQ(p.stream->buffered(), 0u);
  p.stream->write_all("EHLO x\r\n", d);
  char buf[16] = {};
  // Eight bytes go into a zeroed buffer of 16, so the text stays terminated for the comparison
  // below.
  EXPECT_EQ(read(p.peer, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "EHLO x\r\n");
}

TEST(Stream, FailuresHaveTheirKinds) {
  {
    Pair p;
    p.send(std::string(50, 'x') + "\r\n");
    EXPECT_EQ(failure_of([&] { p.stream->read_line(10, Clock::now() + 5s); }), NetError::Kind::TooLong);
  }
  {
    Pair p;
    // Nothing has been sent yet, so the 30 ms deadline passes. The timeout leaves the stream
    // usable for the next read.
    EXPECT_EQ(failure_of([&] { p.stream->read_line(10, Clock::now() + 30ms); }), NetError::Kind::Timeout);
    p.send("partial");
    close(p.peer);
    p.peer = -1;
    try {
      // The peer closed after "partial" without a line end; the fragment is not returned as a line
      // but reported as Eof.
      p.stream->read_line(100, Clock::now() + 5s);
      ADD_FAILURE();
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind(), NetError::Kind::Eof);
      EXPECT_STREQ(e.what(), "unexpected end of file");
    }
    // Writing to a closed peer is EPIPE, not a SIGPIPE that ends the process.
    try {
      p.stream->write_all("x\r\n", Clock::now() + 5s);
      ADD_FAILURE();
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind(), NetError::Kind::Io);
      EXPECT_STREQ(e.what(), "broken pipe");
    }
  }
}

TEST(BuiltinRoots, EveryAnchorParses) {
  ASSERT_GT(builtin_root_pems().size(), 100u);
  for (std::string_view pem : builtin_root_pems()) {
    // The BIO reads from pem's own memory with an explicit length, so no terminator is needed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EXPECT_NE(cert, nullptr) << pem.substr(0, 100);
    X509_free(cert);
    BIO_free(bio);
  }
}

}  // namespace
}  // namespace ostrakon::net
