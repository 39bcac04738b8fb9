// A scripted IMAP server on 127.0.0.1 for what a real server cannot do on
// demand: injected bytes after STARTTLS, refusals, stalls, drops mid-literal,
// malformed responses. Byte-exact: every client line is checked.
//
// Script, one step per line (blank lines and lines starting with '#' skipped):
//   S: text   send text + CR LF; consecutive S steps go out in one write
//   S! text   send text without CR LF (joins the same write); in it the four
//             characters \r\n stand for CR LF, so literals can hold lines
//   C: text   expect exactly this client line
//   C~ text   expect a client line starting with text
//   C# n      expect n raw bytes (a literal the client sends)
//   TLS       run the server side of a TLS handshake on the connection
//   WAIT ms   pause; ends early when the client sends or closes
//   HOLD      pause until the test calls release(), or the client sends or
//             closes (a stall that ends when the test has seen what it must)
//   X         drop the connection
// When the script ends the connection is closed. The server takes one client;
// a later connect is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace ostrakon::testing {

struct FakeTlsIdentity {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class FakeImapServer {
 public:
  FakeImapServer(std::string script, FakeTlsIdentity tls = {});
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  uint16_t port() const { return port_; }
  // Waits for the script to end; empty when every step went as written,
  // else what went wrong first.
  std::string finish();
  // Ends a HOLD step (one given before the step comes ends it at once).
  void release();

 private:
  void run();

  std::string script_;
  FakeTlsIdentity tls_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string error_;
  bool finished_ = false;
  std::atomic<bool> released_{false};
};

}  // namespace ostrakon::testing
