/*
 * Starts programs in process groups of their own, follows their output through pipes, and inspects
 * them through /proc. Xvfb, AppProcess and run_tool all start their child with spawn_in_group,
 * then close their own copy of the pipe's write end so that end of file can arrive once the
 * writers are gone. AppProcess collects output on a reader thread, and its waiting methods poll
 * that shared text and the child's status. A child is reaped once, after which its pid must not be
 * signalled again.
 */
#include "testing/window_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ostrakon::testing {

using namespace std::chrono_literals;

pid_t spawn_in_group(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int stdout_fd, int extra_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 2);
  }
  // Done after the copies to 1 and 2, so a stdout_fd that happens to be 3 is duplicated before
  // descriptor 3 is replaced.
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  std::vector<char*> args, envp;
  // The pointers borrow from the caller's strings, which outlive the call. The cast only satisfies
  // the signature of posix_spawnp.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // This list is the child's whole environment; a caller that wants to pass on its own must copy
  // it in, as Xvfb does.
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, so callers can signal the group with
  // kill(-pid, ...).
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // Its output goes nowhere: a server that outlives the caller must not
  // hold the caller's output open.
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // With -displayfd the server picks a free display itself and writes its number and a newline to
  // descriptor 3, here the pipe.
  pid_ = spawn_in_group(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, env, null,
      fds[1]);
  close(null);
  close(fds[1]);
  std::string number;
  char c;
  // Reads byte by byte up to the newline, waiting at most 30 s for each: "99" and a newline give
  // display ":99". If the server dies, read returns 0 and the loop ends early.
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty())
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Xvfb& xserver() {
  static Xvfb x;
  return x;
}

AppProcess::AppProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = spawn_in_group(argv, env, fds[1]);
  // Kept separately because exited() sets pid_ to -1 on reaping, while helpers may still live in
  // the group.
  group_ = pid_;
  close(fds[1]);
  // Started in the constructor's body, when the mutex and the buffer declared after reader_
  // already exist.
  reader_ = std::thread([this, fd = fds[0]] {
    char buf[4096];
    ssize_t n = 0;
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      // The short wait lets the thread notice stop_ within about 200 ms, even if some process
      // still holds the pipe open and silent.
      if (poll(&p, 1, 200) <= 0) continue;
      if ((n = read(fd, buf, sizeof buf)) <= 0) break;
      std::lock_guard lk(mutex_);
      output_.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });
}

AppProcess::~AppProcess() {
  // The check matters: after reaping, pid_ is -1, and kill(-1, ...) would signal every process the
  // user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The web view's helper processes share the group.
  kill(-group_, SIGKILL);
  stop_ = true;
  // The thread uses this object's members, so it must end before they are destroyed.
  reader_.join();
}

std::string AppProcess::output() {
  std::lock_guard lk(mutex_);
  return output_;
}

std::optional<std::string> AppProcess::wait_for(const std::string& text,
                                                std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string out = output();
    if (auto p = out.find(text); p != std::string::npos) {
      // A match counts only once its line is complete. Searching for "port=", the text "port=80"
      // keeps waiting, and "port=8080" with its newline returns "8080". The search starts from the
      // beginning each time, so text printed before the call is found too.
      auto eol = out.find('\n', p);
      if (eol != std::string::npos) return out.substr(p + text.size(), eol - p - text.size());
    }
    if (exited() || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

bool AppProcess::exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  // WNOHANG returns 0 while the child runs. The call that sees the end also reaps it, so the
  // status is saved for later calls; death by SIGKILL (9) is stored as 137.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

int AppProcess::wait_exit(std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (exited()) return status_;
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

int AppProcess::quit(std::chrono::seconds timeout) {
  // Signals only the program itself, leaving it to close its helpers. If it was already reaped,
  // wait_exit just returns the stored status.
  if (pid_ > 0) kill(pid_, SIGTERM);
  return wait_exit(timeout);
}

std::string run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::seconds timeout) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = spawn_in_group(argv, env, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[512];
  auto end = std::chrono::steady_clock::now() + timeout;
  pollfd p{fds[0], POLLIN, 0};
  for (;;) {
    // Recomputed before each poll, so a tool that keeps printing cannot stretch the total beyond
    // the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Killing first keeps waitpid from blocking on a tool that still runs. The child is not yet
  // reaped, so its pid cannot have been reused. Its exit status is dropped; callers judge by the
  // output.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return out;
}

std::vector<pid_t> processes_in_group(pid_t group) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not wholly numeric, such as "self".
    if (pid <= 0 || *end) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields after
    // the last ")" are state, ppid, pgrp.
    auto close_paren = text.rfind(')');
    // A process that ended since readdir leaves the text empty and is passed over here.
    if (close_paren == std::string::npos) continue;
    // For "42 (a) b) S 1 40" this leaves "S 1 40": state S, parent 1, group 40. Zombies are left
    // out below, as they have ended and only await reaping.
    std::istringstream fields(text.substr(close_paren + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    if (fields >> state >> ppid >> pgrp && pgrp == group && state != "Z")
      out.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return out;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  while (rollup >> key) {
    // The match is exact, so "Pss_Anon:" does not count, and other lines are skipped whole. If the
    // file cannot be opened, the loop never runs.
    if (key == "Pss:") {
      rollup >> value >> unit;
      return value;
    }
    rollup.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace ostrakon::testing
