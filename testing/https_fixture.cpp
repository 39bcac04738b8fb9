/*
 * Runs an HTTPS server as a child process and talks to it through files in a temporary folder.
 * Routes go out as one JSON file, rewritten whole after each change, and requests come back as
 * files in a spool folder. The free functions then take a raw request apart into head, body and
 * headers.
 */
#include "testing/https_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "testing/python_server.h"
#include "text/base64.h"

namespace ostrakon::testing {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HttpsServer::HttpsServer(const TestCertificates& certs)
    : spool_(dir_ / "spool"), routes_file_(dir_ / "routes.json") {
  // The folder and the first routes file are made before the start, since the command line names
  // both.
  std::filesystem::create_directories(spool_);
  write_routes();
  auto server = start_python_server(
      "https_server.py",
      {"--cert", certs.ca_signed_cert.string(), "--key", certs.ca_signed_key.string(), "--routes",
       routes_file_.string(), "--spool", spool_.string()},
      dir_ / "server.log");
  pid_ = server.pid;
  port_ = server.port;
}

HttpsServer::~HttpsServer() {
  // Stops the child here, in the destructor body, because dir_ and the files the child uses go
  // away only afterwards.
  PythonServer server{pid_, port_};
  stop_python_server(server);
}

void HttpsServer::set_route(const std::string& path, HttpsRoute route) {
  routes_[path] = std::move(route);
  write_routes();
}

void HttpsServer::clear_routes() {
  routes_.clear();
  write_routes();
}

void HttpsServer::write_routes() {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [path, r] : routes_) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    // The body travels as base64 because JSON strings must be valid UTF-8 and a body may hold any
    // bytes. The delay turns from milliseconds into seconds: 250 becomes 0.25.
    j[path] = {{"status", r.status},
               {"body_b64", text::base64_encode(r.body)},
               {"delay", static_cast<double>(r.delay.count()) / 1000.0},
               {"headers", headers}};
  }
  const auto tmp = dir_ / "routes.json.tmp";
  write_file(tmp, j.dump());
  // A rename within one folder replaces the file in one step, so the server reads either the old
  // routes or the new ones, never half a file.
  std::filesystem::rename(tmp, routes_file_);
}

std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(spool_)) {
    if (e.path().extension() == ".req") files.push_back(e.path());
  }
  // Directory iteration has no set order; the file names supply it.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_file(f));
  return out;
}

std::string request_head(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  // Keeps the CRLF that ends the last header line, which find_header() needs to find that line's
  // end.
  return end == std::string::npos ? raw : raw.substr(0, end + 2);
}

std::string request_body(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

bool find_header(const std::string& raw, const std::string& name, std::string* value) {
  const std::string head = request_head(raw);
  const std::string want = lower(name) + ":";
  // Starting at the first CRLF skips the request line.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    // The colon is part of the comparison, so "host" does not match "hostname:".
    if (lower(line.substr(0, want.size())) == want) {
      if (value) {
        std::string v = line.substr(want.size());
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        *value = v;
      }
      return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace ostrakon::testing
