// A real SMTP submission server on 127.0.0.1 for peer tests: our aiosmtpd
// script (testing/smtp_server.py) with implicit TLS and STARTTLS listeners,
// AUTH PLAIN and LOGIN for one user, and a spool folder holding every message
// it accepted with its envelope.
//
// Certificates: a connection to "127.0.0.1" (no SNI) gets the self-signed
// certificate; one to "localhost" (SNI) gets the one signed by the test CA.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/certs.h"
#include "testing/python_server.h"
#include "testing/temp_dir.h"

namespace ostrakon::testing {

struct SmtpServerOptions {
  // The AUTH mechanisms offered, comma-separated: "PLAIN,LOGIN" or "LOGIN".
  std::string mechanisms = "PLAIN,LOGIN";
  // The one account it accepts; empty: the fixture's own. An account check
  // logs in to both servers with one login, so it gives Dovecot's here.
  std::string user;
  std::string password;
};

struct ReceivedMail {
  std::string from;
  std::vector<std::string> to;
  std::string data;       // the message as the server stored it, dot-stuffing undone
  std::string mechanism;  // the AUTH mechanism the client used
};

class SmtpServer {
 public:
  // Starts the server and waits until both listeners accept connections.
  // Throws std::runtime_error with the server's output when it does not.
  explicit SmtpServer(const TestCertificates& certs, SmtpServerOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  uint16_t tls_port() const { return tls_port_; }  // implicit TLS
  uint16_t starttls_port() const { return starttls_port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // From now on these recipients are answered at RCPT with their code (451:
  // try later, 550: no such mailbox); the others are accepted. An empty map
  // accepts everyone again.
  void refuse_recipients(const std::map<std::string, int>& codes);
  // The same for senders at MAIL FROM (451: try later, 553: not this user's
  // address).
  void refuse_senders(const std::map<std::string, int>& codes);

  // Every message received so far, oldest first.
  std::vector<ReceivedMail> received() const;
  // Waits until at least `count` messages arrived; throws after `timeout`.
  std::vector<ReceivedMail> wait_for(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  void write_refusals(const std::string& name, const std::map<std::string, int>& codes);

  TempDir dir_;
  std::filesystem::path spool_;
  std::string user_ = "alice@example.test";
  std::string password_ = "correct horse battery";
  PythonServer server_;
  uint16_t tls_port_ = 0;
  uint16_t starttls_port_ = 0;
};

}  // namespace ostrakon::testing
