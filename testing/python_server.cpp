/*
 * Starts a Python script as a child process and waits for it to print a line with READY and its
 * ports on standard output. Its error output goes to a log file, which is quoted if the start
 * fails. A server that was returned must later be given to stop_python_server().
 */
#include "testing/python_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "testing/temp_dir.h"

extern char** environ;

namespace ostrakon::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

PythonServer start_python_server(const std::string& script, const std::vector<std::string>& args,
                                 const std::filesystem::path& log) {
  std::vector<std::string> all = {kPython, (source_dir() / "testing" / script).string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of all, which must not change until the spawn is done.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error(script + ": pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  PythonServer server;
  int rc = posix_spawn(&server.pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns 0 as soon as the child exits, instead of
  // waiting out the limit.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(script + ": cannot start " + std::string(kPython));
  }
  std::string line;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    // The short wait lets the loop look at the deadline again.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  std::istringstream ready(line);
  std::string word;
  ready >> word;
  // "READY 8001 8002" gives two ports; any other first word gives none and counts as a failed
  // start.
  for (int port = 0; word == "READY" && ready >> port;) {
    server.ports.push_back(static_cast<uint16_t>(port));
  }
  if (server.ports.empty()) {
    std::string log_text;
    // An unreadable log must not hide the start error thrown below.
    try {
      log_text = read_file(log);
    } catch (...) {
    }
    kill(server.pid, SIGKILL);
    // Collects the killed child so that no zombie stays behind.
    waitpid(server.pid, nullptr, 0);
    throw std::runtime_error(script + ": the server did not start: " + line + log_text);
  }
  server.port = server.ports.front();
  return server;
}

void stop_python_server(PythonServer& server) {
  if (server.pid > 0) {
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    // Makes a second call do nothing; kill with -1 would signal every process it may reach.
    server.pid = -1;
  }
}

}  // namespace ostrakon::testing
