// The real window under Xvfb on a private session bus with throwaway XDG
// folders: the placeholder page reaches the engine through the bridge,
// frames without the launch token are refused, and a store that cannot be
// opened shows the start-up dialog.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/session_bus.h"
#include "testing/temp_dir.h"

extern char** environ;

// Set by the build when the window is built; without it every test fails.
#ifndef OSTRAKON_BINARY
#define OSTRAKON_BINARY "ostrakon-window-not-built"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAppId = "app.ostrakon.Ostrakon";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int stdout_fd, int extra_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 2);
  }
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // A group of its own, so the web view's helper processes end with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// An X server of its own, on the first free display.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                 env, -1, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty())
      throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    display_ = ":" + number;
  }
  ~Xvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

Xvfb& xserver() {
  static Xvfb* x = new Xvfb;
  return *x;
}

// One run of the application with its output collected line by line.
class Launch {
 public:
  Launch(const fs::path& home, std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {OSTRAKON_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, environment(home), fds[1]);
    group_ = pid_;
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n = 0;
      pollfd p{fd, POLLIN, 0};
      while (!stop_) {
        if (poll(&p, 1, 200) <= 0) continue;
        if ((n = read(fd, buf, sizeof buf)) <= 0) break;
        std::lock_guard lk(mutex_);
        output_.append(buf, static_cast<size_t>(n));
      }
      close(fd);
    });
  }
  ~Launch() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    kill(-group_, SIGKILL);
    stop_ = true;
    reader_.join();
  }

  static std::vector<std::string> environment(const fs::path& home) {
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    return {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_STATE_HOME=" + (home / "state").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY=" + xserver().display(),
            "DBUS_SESSION_BUS_ADDRESS=" + ostrakon::testing::session_bus().address(),
            std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
            // GTK and WebKit keep caches for the process's life.
            "ASAN_OPTIONS=detect_leaks=0", "LIBGL_ALWAYS_SOFTWARE=1",
            "WEBKIT_DISABLE_COMPOSITING_MODE=1", "NO_AT_BRIDGE=1", "GTK_A11Y=none"};
  }

  std::string output() {
    std::lock_guard lk(mutex_);
    return output_;
  }
  bool wait_for(const std::string& text, std::chrono::seconds timeout = 60s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      if (exited()) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }
  // The exit status once it ended within `timeout`, else -1.
  int wait_exit(std::chrono::seconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (exited()) return status_;
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
  int status_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

std::string run_tool(const fs::path& home, std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, Launch::environment(home), fds[1]);
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ostrakon::testing::session_bus(); }
  ostrakon::testing::TempDir home;
};

TEST_F(Window, ThePlaceholderReachesTheEngineThroughTheBridgeAndTheLogHasItsFormat) {
  Launch app(home.path(), {"--start-page=/placeholder.html"});
  const std::string shown =
      "test: page title: ostrakon app_version=\"0.3.9\" platform_name=\"linux\" list_accounts";
  ASSERT_TRUE(app.wait_for(shown)) << app.output();
  // Every line: time with milliseconds and offset, the target, the text.
  std::regex line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \[ostrakon_shell\] test: page title: ostrakon app_version)");
  std::istringstream out(app.output());
  bool formatted = false;
  for (std::string l; std::getline(out, l);) formatted = formatted || std::regex_search(l, line);
  EXPECT_TRUE(formatted) << app.output();
  std::ifstream file(home.path() / "state" / kAppId / "ostrakon.log");
  std::stringstream logged;
  logged << file.rdbuf();
  EXPECT_NE(logged.str().find(shown), std::string::npos) << logged.str();
  EXPECT_TRUE(fs::exists(home.path() / "data" / kAppId / "ostrakon.sqlite3"));
  EXPECT_EQ(fs::status(home.path() / "data" / kAppId).permissions() & fs::perms::all,
            fs::perms::owner_all);
}

TEST_F(Window, FramesWithoutTheLaunchTokenAreRefused) {
  Launch app(home.path(), {"--start-page=/probe.html"});
  // Neither child frame sees the bridge; a missing or a guessed token is
  // refused, for the same-origin and the sandboxed frame alike.
  ASSERT_TRUE(
      app.wait_for("test: page title: probe same=nobridge,refused,refused "
                   "sandboxed=nobridge,refused,refused"))
      << app.output();
  std::string out = app.output();
  size_t refused = 0;
  for (size_t p = 0;
       (p = out.find("bridge: refused a message without the launch token", p)) != std::string::npos;
       ++p)
    ++refused;
  EXPECT_EQ(refused, 4u) << out;
  EXPECT_EQ(out.find("rename_identity"), std::string::npos) << "arguments or names were logged";
}

TEST_F(Window, AStoreThatCannotBeOpenedShowsTheDialogAndExitsWithStatusOne) {
  auto data = home.path() / "data" / kAppId;
  fs::create_directories(data / "ostrakon.sqlite3");
  Launch app(home.path(), {});
  std::string found = run_tool(home.path(), {"xdotool", "search", "--sync", "--limit", "1",
                                             "--name", "ostrakon не может запуститься"});
  ASSERT_FALSE(found.empty()) << app.output();
  std::string id = found.substr(0, found.find('\n'));
  run_tool(home.path(), {"xdotool", "windowactivate", "--sync", id});
  run_tool(home.path(), {"xdotool", "key", "--window", id, "Return"});
  EXPECT_EQ(app.wait_exit(30s), 1) << app.output();
  std::string out = app.output();
  EXPECT_NE(out.find("[ostrakon_shell] startup: Не удалось открыть базу данных " +
                     (data / "ostrakon.sqlite3").string() + ": "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("test: page title"), std::string::npos) << out;
}

}  // namespace
