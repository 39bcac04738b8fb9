#include "testing/smtp_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ostrakon::testing {
namespace {

// Python's start and the two binds take well under a second; a loaded CI
// machine gets room.
constexpr auto kStartLimit = std::chrono::seconds(20);
// Debian's python packages belong to Debian's interpreter.
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

SmtpServer::SmtpServer(const TestCertificates& certs, SmtpServerOptions options)
    : spool_(dir_ / "spool") {
  if (!options.user.empty()) user_ = options.user;
  if (!options.password.empty()) password_ = options.password;
  std::filesystem::create_directories(spool_);
  const auto log = dir_ / "server.log";
  const std::string script = (source_dir() / "testing" / "smtp_server.py").string();
  std::vector<std::string> args = {kPython,        script,
                                   "--spool",      spool_.string(),
                                   "--self-cert",  certs.self_signed_cert.string(),
                                   "--self-key",   certs.self_signed_key.string(),
                                   "--ca-cert",    certs.ca_signed_cert.string(),
                                   "--ca-key",     certs.ca_signed_key.string(),
                                   "--user",       user_,
                                   "--password",   password_,
                                   "--refusals",   (dir_ / "refusals.json").string(),
                                   "--mechanisms", options.mechanisms};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("smtp fixture: pipe failed");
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
    throw std::runtime_error("smtp fixture: cannot start " + std::string(kPython));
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
  int a = 0, b = 0;
  if (std::sscanf(line.c_str(), "READY %d %d", &a, &b) != 2) {
    std::string log_text;
    try {
      log_text = read_file(log);
    } catch (...) {
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("smtp fixture: the server did not start: " + line + log_text);
  }
  tls_port_ = static_cast<uint16_t>(a);
  starttls_port_ = static_cast<uint16_t>(b);
}

SmtpServer::~SmtpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void SmtpServer::refuse_recipients(const std::map<std::string, int>& codes) {
  for (const auto& [address, code] : codes) {
    if (code != 451 && code != 550)
      throw std::invalid_argument("smtp fixture: refusal code must be 451 or 550");
  }
  // Renamed into place: the server never reads half a file.
  const auto file = dir_ / "refusals.json";
  const auto tmp = dir_ / "refusals.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << nlohmann::json(codes).dump();
    if (!out) throw std::runtime_error("smtp fixture: cannot write the refusals");
  }
  std::filesystem::rename(tmp, file);
}

std::vector<ReceivedMail> SmtpServer::received() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(spool_)) {
    if (e.path().extension() == ".eml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<ReceivedMail> out;
  for (const auto& f : files) {
    auto env =
        nlohmann::json::parse(read_file(std::filesystem::path(f).replace_extension(".json")));
    out.push_back({env.at("from").get<std::string>(), env.at("to").get<std::vector<std::string>>(),
                   read_file(f),
                   env.at("mechanism").is_string() ? env.at("mechanism").get<std::string>() : ""});
  }
  return out;
}

std::vector<ReceivedMail> SmtpServer::wait_for(size_t count,
                                               std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto got = received();
    if (got.size() >= count) return got;
    if (std::chrono::steady_clock::now() >= until) {
      throw std::runtime_error("smtp fixture: " + std::to_string(got.size()) +
                               " messages arrived, expected " + std::to_string(count));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace ostrakon::testing
