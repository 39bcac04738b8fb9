#include "testing/https_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "text/base64.h"

extern char** environ;

namespace ostrakon::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr const char* kPython = "/usr/bin/python3";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HttpsServer::HttpsServer(const TestCertificates& certs)
    : spool_(dir_ / "spool"), routes_file_(dir_ / "routes.json") {
  std::filesystem::create_directories(spool_);
  write_routes();
  const auto log = dir_ / "server.log";
  const std::string script = (source_dir() / "testing" / "https_server.py").string();
  std::vector<std::string> args = {kPython,    script,
                                   "--cert",   certs.ca_signed_cert.string(),
                                   "--key",    certs.ca_signed_key.string(),
                                   "--routes", routes_file_.string(),
                                   "--spool",  spool_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("https fixture: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("https fixture: cannot start " + std::string(kPython));
  }
  std::string line;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int port = 0;
  if (std::sscanf(line.c_str(), "READY %d", &port) != 1) {
    std::string log_text;
    try {
      log_text = read_file(log);
    } catch (...) {
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("https fixture: the server did not start: " + line + log_text);
  }
  port_ = static_cast<uint16_t>(port);
}

HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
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
    j[path] = {{"status", r.status},
               {"body_b64", text::base64_encode(r.body)},
               {"delay", static_cast<double>(r.delay.count()) / 1000.0},
               {"headers", headers}};
  }
  const auto tmp = dir_ / "routes.json.tmp";
  write_file(tmp, j.dump());
  std::filesystem::rename(tmp, routes_file_);
}

std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(spool_)) {
    if (e.path().extension() == ".req") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_file(f));
  return out;
}

std::string request_head(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? raw : raw.substr(0, end + 2);
}

std::string request_body(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

bool find_header(const std::string& raw, const std::string& name, std::string* value) {
  const std::string head = request_head(raw);
  const std::string want = lower(name) + ":";
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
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
