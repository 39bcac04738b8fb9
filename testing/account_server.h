// The account server for the cloud account tests: testing/account_server.py
// on 127.0.0.1 with the test CA's certificate for localhost, started on a
// free port and stopped by pid. Its "/__test/" controls are reached through
// the methods below; every "/auth/" request it received arrives raw in log().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/certs.h"
#include "testing/python_server.h"
#include "testing/temp_dir.h"

namespace ostrakon::testing {

// One scripted answer to the next `count` requests of a method and path.
struct AccountFault {
  std::string method;
  std::string path;  // as sent, e.g. "/auth/vault"
  int count = 1;
  int status = 200;
  std::string body;  // any bytes
  std::vector<std::pair<std::string, std::string>> headers;
  // Matching requests to let through first.
  int after = 0;
  // Seconds to wait before answering (or dropping).
  double stall = 0;
  // Close the connection without an answer.
  bool drop = false;
  // Send this many body bytes (blanks) instead of `body`.
  std::optional<size_t> size;
  // Hold the request until open_gate(gate), or for `stall` seconds (20 when
  // none), then answer it as usual: status, body and the rest are unused.
  std::string gate;
};

class AccountServer {
 public:
  explicit AccountServer(const TestCertificates& certs);
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  uint16_t port() const { return server_.port; }
  // "https://localhost:<port>": the name the certificate carries.
  std::string base() const { return "https://localhost:" + std::to_string(server_.port); }

  // "increasing", "decreasing" or "random" vault versions from now on.
  void set_versions(const std::string& mode);
  void fault(const AccountFault& f);
  void clear_faults();
  // Lets the requests held by a fault's gate through, and any that come
  // later.
  void open_gate(const std::string& gate);
  // How many requests the gate holds now.
  int gate_waiting(const std::string& gate) const;
  // Every access token, or only `token`, now answers 401.
  void expire_access(const std::optional<std::string>& token = std::nullopt);
  // Every refresh token, or only `token`, is refused.
  void revoke_refresh(const std::optional<std::string>& token = std::nullopt);
  void set_subscription(const std::string& email, const nlohmann::json& subscription);

  // The raw "/auth/" requests (request line, headers, body), oldest first.
  std::vector<std::string> log() const;
  void clear_log();
  // The request lines of log() ("POST /auth/login HTTP/1.1" without CRLF).
  std::vector<std::string> request_lines() const;

  // The stored vault {version, ciphertext, nonce, updatedAt}, or null.
  nlohmann::json vault(const std::string& email) const;
  // The account record (devices, subscription, material), or null.
  nlohmann::json account(const std::string& email) const;
  // Writes the vault as another device would; answers the new version.
  int64_t write_vault(const std::string& email, const std::string& ciphertext,
                      const std::string& nonce);
  // The stored vault decrypted by the server's own AES-GCM (python3-
  // cryptography) with the base64 data key: {plaintext, version}.
  nlohmann::json open_vault(const std::string& email, const std::string& key_b64) const;

  // One control call; throws when it does not answer 200.
  nlohmann::json control(const std::string& name, const nlohmann::json& body = {}) const;

 private:
  TempDir dir_;
  std::filesystem::path ca_;
  PythonServer server_;
};

// Certificates in a temporary folder, the server using them, and the
// HTTPS layer trusting their CA while it lives.
struct AccountPeer {
  AccountPeer();
  ~AccountPeer();
  TempDir dir;
  TestCertificates certs;
  AccountServer server;
};

}  // namespace ostrakon::testing
