// The desktop window as its tests and benchmarks meet it: an X server of
// their own, the application started in a process group of its own (so the
// web view's helper processes end with it) with its output collected, and
// short-lived helper tools (xdotool, gio) whose output is read with a bound.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrakon::testing {

// posix_spawnp in a new process group, stdout and stderr on `stdout_fd`
// (when given), `extra_fd` as descriptor 3. Throws when it cannot start.
pid_t spawn_in_group(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int stdout_fd, int extra_fd = -1);

// Xvfb on the first free display, stopped with the object.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The executable's X server, started on first call and stopped at exit.
Xvfb& xserver();

// One run of a program (argv[0] found on PATH) with its output collected.
// Killed, its whole group with it, when the object goes.
class AppProcess {
 public:
  AppProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return group_; }
  std::string output();
  // The rest of the first line that contains `text`, once one does; none
  // when it exits or `timeout` passes first.
  std::optional<std::string> wait_for(const std::string& text,
                                      std::chrono::seconds timeout = std::chrono::seconds(90));
  bool exited();
  // The exit status (128 + signal when killed) once it ended within
  // `timeout`, else -1.
  int wait_exit(std::chrono::seconds timeout);
  // SIGTERM, as a session ending sends it; then wait_exit.
  int quit(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
  int status_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// A helper tool's output; killed (and its output so far returned) after
// `timeout`, so a search that never finds its window cannot hang the caller.
std::string run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::seconds timeout = std::chrono::seconds(30));

// The processes of the group `group` (the application and the web view's
// helpers), by pid.
std::vector<pid_t> processes_in_group(pid_t group);

// The proportional set size of `pid` in KiB from /proc/<pid>/smaps_rollup;
// 0 when the process is gone.
long pss_kib(pid_t pid);

}  // namespace ostrakon::testing
