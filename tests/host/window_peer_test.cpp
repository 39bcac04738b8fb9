// The real window under Xvfb on a private session bus with throwaway XDG
// folders. The probe page (a test-build asset) drives the bridge from inside
// the web view and reports in its title; the tests read the title from the
// log. Every wait is bounded, so a window that never answers fails.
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

#include "json/strict.h"
#include "store/store.h"
#include "testing/session_bus.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

extern char** environ;

// Set by the build when the window is built; without it every test fails.
#ifndef OSTRAKON_BINARY
#define OSTRAKON_BINARY "ostrakon-window-not-built"
#define OSTRAKON_DESKTOP_FILE "desktop-file-not-built"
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
    // Its output goes nowhere: a server that outlives the test must not
    // hold the test's output open.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                 env, null, fds[1]);
    close(null);
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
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

// Stopped when the test executable exits.
Xvfb& xserver() {
  static Xvfb x;
  return x;
}

// The sanitizer options of the window process. WebKit's libraries are not
// built with the sanitizers: what they allocate and keep (caches for the
// process's life) and libstdc++'s shared_ptr code they call in the
// instrumented executable are suppressed by library, nothing of our own.
std::vector<std::string> sanitizer_environment() {
  const std::string scripts = std::string(OSTRAKON_SOURCE_DIR) + "/scripts/";
  return {"ASAN_OPTIONS=detect_leaks=1",
          "LSAN_OPTIONS=suppressions=" + scripts + "lsan-window.supp:print_suppressions=0",
          "UBSAN_OPTIONS=print_stacktrace=1:suppressions=" + scripts + "ubsan-window.supp"};
}

std::vector<std::string> environment(const fs::path& home) {
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::vector<std::string> env = {
      "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY=" + xserver().display(),
      "DBUS_SESSION_BUS_ADDRESS=" + ostrakon::testing::session_bus().address(),
      "PATH=" + fs::path(OSTRAKON_BINARY).parent_path().string() + ":" +
          (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
      "OSTRAKON_TEST_DIALOGS=" + (home / "dialogs.json").string(), "NO_AT_BRIDGE=1",
      // The dialog's Russian title is matched by xdotool, which needs a
      // UTF-8 locale as much as GTK does.
      "LANG=C.UTF-8", "GTK_A11Y=none", "LIBGL_ALWAYS_SOFTWARE=1"};
  for (auto& e : sanitizer_environment()) env.push_back(e);
  return env;
}

// One run of the application with its output collected.
class Launch {
 public:
  Launch(std::vector<std::string> env, std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {OSTRAKON_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, env, fds[1]);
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
  Launch(const fs::path& home, std::vector<std::string> args)
      : Launch(environment(home), std::move(args)) {}
  ~Launch() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The web view's helper processes share the group.
    kill(-group_, SIGKILL);
    stop_ = true;
    reader_.join();
  }

  std::string output() {
    std::lock_guard lk(mutex_);
    return output_;
  }
  // The rest of the first line that contains `text`, once one does.
  std::optional<std::string> wait_for(const std::string& text, std::chrono::seconds timeout = 90s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::string out = output();
      if (auto p = out.find(text); p != std::string::npos) {
        auto eol = out.find('\n', p);
        if (eol != std::string::npos) return out.substr(p + text.size(), eol - p - text.size());
      }
      if (exited() || std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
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
  // Asks it to quit as a session ending does; the exit status, -1 on time-out.
  int quit(std::chrono::seconds timeout = 60s) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return wait_exit(timeout);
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

// A helper tool's output; killed (and its output so far returned) after
// `timeout`, so a search that never finds its window cannot hang the test.
std::string run_tool(const fs::path& home, std::vector<std::string> argv,
                     std::chrono::seconds timeout = 30s) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, environment(home), fds[1]);
  close(fds[1]);
  std::string out;
  char buf[512];
  auto end = std::chrono::steady_clock::now() + timeout;
  pollfd p{fds[0], POLLIN, 0};
  for (;;) {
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
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// What a sanitizer prints when it finds something in the window process.
void expect_sanitizers_silent(const std::string& out) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
    EXPECT_EQ(out.find(mark), std::string::npos) << mark << "\n" << out;
}

const ostrakon::json::Value& at(const ostrakon::json::Value& v, const char* key) {
  static const ostrakon::json::Value none;
  const auto* found = v.find(key);
  return found ? *found : none;
}
std::string text_at(const ostrakon::json::Value& v, const char* key) { return at(v, key).text; }

ostrakon::json::Value parse_report(const std::string& text) {
  try {
    return ostrakon::json::parse(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unreadable report (" << e.what() << "): " << text;
    return {};
  }
}

// The build's desktop file, installed in the throwaway XDG folders as the
// mailto handler, with the build folder first on PATH for its Exec line.
void install_desktop_file(const fs::path& home) {
  fs::create_directories(home / "data" / "applications");
  fs::copy_file(OSTRAKON_DESKTOP_FILE,
                home / "data" / "applications" / (std::string(kAppId) + ".desktop"),
                fs::copy_options::overwrite_existing);
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=" << kAppId << ".desktop\n";
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ostrakon::testing::session_bus(); }
  ostrakon::testing::TempDir home;
  fs::path data() { return home.path() / "data" / kAppId; }
};

TEST_F(Window, TheProbePageDrivesTheBridgeAndNothingLeavesTheInterface) {
  // A store with one account and one correspondent, as a previous run left it.
  fs::create_directories(data());
  {
    auto store =
        ostrakon::testing::open_store_with_inbox(data() / "ostrakon.sqlite3", "ann@example.org");
    ostrakon::testing::add_conversation(*store, "C1");
  }
  std::ofstream(home.path() / "dialogs.json") << R"([["/tmp/one", "/tmp/two"], null])";

  Launch app(home.path(), {"--start-page=/probe.html"});
  auto title = app.wait_for("test: page title: probe ");
  ASSERT_TRUE(title) << app.output();
  auto report = parse_report(*title);

  EXPECT_EQ(at(report, "frozen").boolean, true) << *title;
  EXPECT_EQ(text_at(at(report, "version"), "ok"), "0.3.9") << *title;
  // Rejections reach the page as plain strings.
  EXPECT_EQ(text_at(at(report, "unknown"), "err"), "Command no_such_command not found");
  EXPECT_EQ(text_at(at(report, "missing"), "err"),
            "invalid args `accountId` for command `list_folders`: command list_folders missing "
            "required key accountId");
  EXPECT_EQ(text_at(at(report, "opener"), "err"), "opener: URL not allowed: tel:123");
  const auto& accounts = at(at(report, "accounts"), "ok");
  ASSERT_EQ(accounts.items.size(), 1u) << *title;
  EXPECT_EQ(accounts.items[0].text, "A ann@example.org");
  EXPECT_TRUE(at(at(report, "startUrls"), "ok").is_null()) << *title;
  // The queued dialog answers, in order: a multiple open, a cancelled save.
  const auto& picked = at(at(report, "open"), "ok");
  ASSERT_EQ(picked.items.size(), 2u) << *title;
  EXPECT_EQ(picked.items[1].text, "/tmp/two");
  EXPECT_TRUE(at(report, "save").find("ok") && at(at(report, "save"), "ok").is_null()) << *title;

  EXPECT_EQ(text_at(report, "moduleType"), "text/javascript");
  // Inline scripts by hash only: the probe frame's, and the interface's
  // message frame's where the interface is built.
  EXPECT_TRUE(std::regex_match(
      text_at(report, "csp"),
      std::regex("default-src 'self'; img-src 'self' data: https:; style-src 'self' "
                 "'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){1,2}; "
                 "connect-src 'self'; frame-src 'self'")))
      << text_at(report, "csp");
  EXPECT_TRUE(at(report, "fallback").boolean) << *title;

  EXPECT_TRUE(at(report, "rename").find("ok")) << *title;
  EXPECT_TRUE(at(report, "accountsChanged").boolean) << *title;
  EXPECT_TRUE(at(report, "popup").boolean) << *title;
  EXPECT_TRUE(at(report, "childStayed").boolean) << *title;
  // Neither child frame sees the bridge; no token and a guessed one are
  // refused, for the same-origin and the sandboxed frame alike.
  EXPECT_EQ(text_at(at(report, "frames"), "same"), "nobridge,refused,refused") << *title;
  EXPECT_EQ(text_at(at(report, "frames"), "sandboxed"), "nobridge,refused,refused") << *title;
  EXPECT_TRUE(at(report, "stored").is_null()) << *title;

  // A link opened from the desktop (the installed desktop file names the
  // handler) goes to the running one, which hands it to the page; the
  // process the desktop starts only forwards it.
  install_desktop_file(home.path());
  std::string opened = run_tool(home.path(), {"gio", "open", "mailto:bob@example.org"}, 60s);
  auto link = app.wait_for("test: page title: probe-link ", 60s);
  ASSERT_TRUE(link) << opened << app.output();
  EXPECT_EQ(*link, R"(["mailto:bob@example.org"])");

  EXPECT_TRUE(app.wait_for("[ostrakon_shell] startup: page shown ", 90s)) << app.output();
  EXPECT_EQ(app.quit(), 0) << app.output();
  std::string out = app.output();
  expect_sanitizers_silent(out);
  EXPECT_EQ(count(out, "bridge: refused a message without the launch token"), 4u) << out;
  EXPECT_NE(out.find("navigation refused"), std::string::npos) << out;
  // Neither the refused frames' content nor any call's arguments are
  // logged (the page's own title aside).
  std::string host_lines = std::regex_replace(out, std::regex("test: page title: [^\n]*"), "");
  EXPECT_EQ(host_lines.find("rename_identity"), std::string::npos) << out;
  EXPECT_EQ(host_lines.find("/tmp/one"), std::string::npos) << out;
  EXPECT_EQ(host_lines.find("Анна"), std::string::npos) << out;

  // Every line: time with milliseconds and offset, the target, the text;
  // the same lines in the log file.
  std::regex line(
      R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \[ostrakon_shell\] test: page title: probe )");
  EXPECT_TRUE(std::regex_search(out, line)) << out;
  std::string logged = read_file(home.path() / "state" / kAppId / "ostrakon.log");
  EXPECT_TRUE(std::regex_search(logged, line)) << logged;
  // Folders it creates are private; the data folder the test made keeps its mode.
  EXPECT_EQ(fs::status(home.path() / "state" / kAppId).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);

  // Started by a link: the page reads it as a start URL, and the web view's
  // storage survived the restart.
  Launch again(home.path(), {"--start-page=/probe.html", "mailto:carol@example.org"});
  auto title2 = again.wait_for("test: page title: probe ");
  ASSERT_TRUE(title2) << again.output();
  auto report2 = parse_report(*title2);
  EXPECT_EQ(text_at(report2, "stored"), "kept") << *title2;
  const auto& urls = at(at(report2, "startUrls"), "ok");
  ASSERT_EQ(urls.items.size(), 1u) << *title2;
  EXPECT_EQ(urls.items[0].text, "mailto:carol@example.org");
  EXPECT_EQ(again.quit(), 0) << again.output();
  expect_sanitizers_silent(again.output());
}

TEST_F(Window, WhenItCannotStartTheDialogShowsWhyAndItExitsWithStatusOne) {
  struct Case {
    const char* what;
    bool store_is_a_folder;
    bool relative_folders;
    std::string logged;
  };
  const Case cases[] = {
      {"a folder where the store belongs", true, false,
       "[ostrakon_shell] startup: Не удалось открыть базу данных " +
           (data() / "ostrakon.sqlite3").string() + ": "},
      {"no absolute data folder", false, true,
       "[ostrakon_shell] startup: Не удалось определить папку данных приложения: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.store_is_a_folder) fs::create_directories(data() / "ostrakon.sqlite3");
    auto env = environment(home.path());
    if (c.relative_folders) {
      for (auto& e : env)
        for (const char* var : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME="})
          if (e.rfind(var, 0) == 0) e = std::string(var) + "relative/folder";
    }
    Launch app(env, {});
    std::string found = run_tool(
        home.path(),
        {"xdotool", "search", "--sync", "--limit", "1", "--name", "ostrakon не может запуститься"},
        60s);
    ASSERT_FALSE(found.empty()) << app.output();
    std::string id = found.substr(0, found.find('\n'));
    // No window manager runs: focus it directly, then a real key press
    // (GTK ignores synthetic events sent to a window).
    run_tool(home.path(), {"xdotool", "windowfocus", "--sync", id});
    run_tool(home.path(), {"xdotool", "key", "Return"});
    EXPECT_EQ(app.wait_exit(30s), 1) << app.output();
    std::string out = app.output();
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_EQ(out.find("test: page title"), std::string::npos) << out;
    // No web view was made, so nothing of its storage landed anywhere.
    EXPECT_FALSE(fs::exists("webkit") || fs::exists("WebKitCache"));
    expect_sanitizers_silent(out);
  }
  // No display at all: no dialog can show, the reason is logged.
  auto env = environment(home.path());
  for (auto& e : env)
    if (e.rfind("DISPLAY=", 0) == 0) e = "DISPLAY=:65000";
  Launch headless(env, {});
  EXPECT_EQ(headless.wait_exit(60s), 1) << headless.output();
  EXPECT_NE(headless.output().find(
                "[ostrakon_shell] error while running ostrakon: cannot open the display"),
            std::string::npos)
      << headless.output();
  expect_sanitizers_silent(headless.output());
}

}  // namespace
