// A byte-exact scripted SMTP server on 127.0.0.1 for what a real server will
// not do on demand: replies with mixed codes, endless replies, bytes that are
// not UTF-8, odd AUTH lists, data pushed right after the STARTTLS reply, a
// refusal on one RCPT, a server that falls silent. It serves one connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrakon::testing {

// One step of the server's side of the dialogue. Steps run in order; the
// last one may be a terminal step (serve, drain, hold); without one the
// server drains whatever the client still sends.
struct FakeStep {
  enum class Kind { Send, Expect, StartTls, Serve, Drain, Hold, Close };
  Kind kind;
  std::string bytes;
  // Serve: (line prefix → reply) rules, the first matching prefix answers.
  std::vector<std::pair<std::string, std::string>> rules;
};

namespace fake {
// Writes the bytes in one write.
FakeStep send(std::string bytes);
// Reads one line and checks it, CR LF included.
FakeStep expect(std::string line);
// The server side of a TLS handshake with the fake's identity.
FakeStep start_tls();
// Answers every line by the first rule whose prefix it starts with ("500
// unexpected" when none does; an empty answer answers nothing; kHoldAnswer answers nothing and
// holds, as hold() does). After a 354 the message data is
// read up to its end marker and answered with "250 queued" (a reply starting "354 close" closes the
// connection there instead, without a verdict); after a reply starting "354 hold" the server stops
// reading, as hold() does.
FakeStep serve(std::vector<std::pair<std::string, std::string>> rules);
inline constexpr const char* kHoldAnswer = "(hold)";
// Reads and records until the client closes, answering nothing.
FakeStep drain();
// Neither reads nor answers until the client closes or the test asks for the
// transcript: a stalled server. (A client that gave up with unsent data never
// gets its close through a full window, hence the second way out.)
FakeStep hold();
// Closes the connection at once.
FakeStep close();
}  // namespace fake

struct FakeIdentity {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class FakeSmtp {
 public:
  explicit FakeSmtp(std::vector<FakeStep> script, std::optional<FakeIdentity> identity = {});
  ~FakeSmtp();
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;

  uint16_t port() const { return port_; }

  // Waits for the connection to end, then: every line the client sent, in
  // order, with its line end; message data lines are included.
  const std::vector<std::string>& transcript();
  // Waits likewise; empty when the client said what the script expected,
  // else what went wrong.
  const std::string& problems();
  // While the connection lasts: waits up to `timeout` for a line of the
  // client that starts with `prefix`; true when it came.
  bool wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);

 private:
  void run();
  void join();

  std::vector<FakeStep> script_;
  std::optional<FakeIdentity> identity_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};  // written when the test is done with the server
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards transcript_ while the server runs
  std::condition_variable line_came_;
  std::vector<std::string> transcript_;
  std::string problems_;
};

}  // namespace ostrakon::testing
