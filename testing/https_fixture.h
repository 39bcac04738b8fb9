// A real HTTPS server on 127.0.0.1 for the client tests: our script
// (testing/https_server.py) with the test CA's certificate for localhost.
// Each path answers what set_route last wrote (status, body, delay, extra
// headers); every request arrives raw in requests().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/certs.h"
#include "testing/temp_dir.h"

namespace ostrakon::testing {

struct HttpsRoute {
  int status = 200;
  std::string body;  // any bytes
  std::chrono::milliseconds delay{0};
  std::map<std::string, std::string> headers;
};

class HttpsServer {
 public:
  // Starts the server and waits until it listens; throws std::runtime_error
  // with the server's output when it does not.
  explicit HttpsServer(const TestCertificates& certs);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://localhost:<port>": the name the certificate carries.
  std::string base() const { return "https://localhost:" + std::to_string(port_); }

  // Takes effect with the next request.
  void set_route(const std::string& path, HttpsRoute route);
  void clear_routes();

  // Every request received so far, oldest first: request line, header lines
  // and body exactly as they arrived.
  std::vector<std::string> requests() const;

 private:
  void write_routes();

  TempDir dir_;
  std::filesystem::path spool_;
  std::filesystem::path routes_file_;
  std::map<std::string, HttpsRoute> routes_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Certificates in a temporary folder and the server using them, for one
// test suite.
struct HttpsPeer {
  TempDir dir;
  TestCertificates certs = make_test_certificates(dir.path());
  HttpsServer server{certs};
};

// The header block of a raw request, and its body after the blank line.
std::string request_head(const std::string& raw);
std::string request_body(const std::string& raw);
// Whether the head has a header `name` (any case); its first value goes to
// `value`.
bool find_header(const std::string& raw, const std::string& name, std::string* value = nullptr);

}  // namespace ostrakon::testing
