// The real window under Xvfb on a private session bus with throwaway XDG
// folders. The probe page (a test-build asset) drives the bridge from inside
// the web view and reports in its title; the tests read the title from the
// log. Every wait is bounded, so a window that never answers fails.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/strict.h"
#include "model/types.h"
#include "store/store.h"
#include "testing/dovecot.h"
#include "testing/session_bus.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"
#include "testing/window_process.h"
#include "tests/account_loops/support/loop_fixture.h"
#include "tests/host/support/x_window.h"

// Set by the build when the window is built (the desktop file by the install
// the tests run first); without them every test fails.
#ifndef OSTRAKON_BINARY
#define OSTRAKON_BINARY "ostrakon-window-not-built"
#define OSTRAKON_DESKTOP_FILE "desktop-file-not-built"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAppId = "app.ostrakon.Ostrakon";
using ostrakon::testing::xserver;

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
      "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
      "OSTRAKON_TEST_DIALOGS=" + (home / "dialogs.json").string(), "NO_AT_BRIDGE=1",
      // The dialog's Russian title is matched by xdotool, which needs a
      // UTF-8 locale as much as GTK does.
      "LANG=C.UTF-8", "GTK_A11Y=none", "LIBGL_ALWAYS_SOFTWARE=1"};
  for (auto& e : sanitizer_environment()) env.push_back(e);
  return env;
}

// One run of the application with its output collected.
class Launch : public ostrakon::testing::AppProcess {
 public:
  Launch(const std::vector<std::string>& env, const std::vector<std::string>& args)
      : AppProcess(with_binary(args), env) {}
  Launch(const fs::path& home, const std::vector<std::string>& args)
      : Launch(environment(home), args) {}

 private:
  static std::vector<std::string> with_binary(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {OSTRAKON_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

std::string run_tool(const fs::path& home, const std::vector<std::string>& argv,
                     std::chrono::seconds timeout = 30s) {
  return ostrakon::testing::run_tool(argv, environment(home), timeout);
}

// The id of a shown window whose name matches `name`, as xdotool prints it;
// empty when none shows within `timeout`. A search reads the properties of
// every window and ends with an X error when one is destroyed meanwhile (GTK
// makes and drops short-lived windows as it starts), printing no id: search
// again until one comes.
std::string find_window(const fs::path& home, const std::string& name,
                        std::chrono::seconds timeout = 60s) {
  static const std::regex window_id("^[0-9]+\n");
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms)) {
    std::string out =
        run_tool(home, {"xdotool", "search", "--limit", "1", "--onlyvisible", "--name", name});
    if (std::regex_search(out, window_id)) return out.substr(0, out.find('\n'));
  }
  return {};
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

// The desktop file the install wrote, as it is, in the throwaway XDG folders
// as the mailto handler. Its Exec names the installed program by its path;
// the build folder is not on PATH.
void install_desktop_file(const fs::path& home) {
  fs::create_directories(home / "data" / "applications");
  fs::copy_file(OSTRAKON_DESKTOP_FILE,
                home / "data" / "applications" / (std::string(kAppId) + ".desktop"),
                fs::copy_options::overwrite_existing);
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=" << kAppId << ".desktop\n";
}

// Messages in the store, read beside the running window; -1 until the
// file and its table exist.
int64_t stored_messages(const fs::path& file) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM messages", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

std::string integrity(const fs::path& file) {
  auto store = ostrakon::store::Store::open(file.string());
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        answer += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return answer;
}

// A query parameter's value, percent-encoded.
std::string query_value(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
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

  // The window takes a known token, which the probe hands to the sandboxed
  // frame: a message document that somehow held it still cannot call.
  const std::string token(64, 'a');
  auto env = environment(home.path());
  env.push_back("OSTRAKON_TEST_BRIDGE_TOKEN=" + token);
  Launch app(env, {"--start-page=/probe.html?stolen=" + token});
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
  // A dialog call that cannot be read is answered with the command error.
  EXPECT_EQ(at(report, "badDialog").integer, 422) << *title;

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
  // Neither child frame sees the bridge or any script message handler. The
  // same-origin frame's calls without the token and with a guessed one are
  // refused; the sandboxed frame's (the real token among them) are refused
  // by the host and never answered to the frame.
  EXPECT_EQ(text_at(at(report, "frames"), "same"), "nobridge,nohandler,refused,refused") << *title;
  EXPECT_EQ(text_at(at(report, "frames"), "sandboxed"),
            "nobridge,nohandler,blocked,blocked,blocked")
      << *title;
  EXPECT_EQ(text_at(report, "identityName"), "Анна") << *title;
  EXPECT_TRUE(at(report, "stored").is_null()) << *title;

  // A link opened from the desktop (the installed desktop file names the
  // handler) goes to the running one, which hands it to the page; the
  // process the desktop starts only forwards it.
  install_desktop_file(home.path());
  std::string opened = run_tool(home.path(), {"gio", "open", "mailto:bob@example.org"}, 60s);
  auto link = app.wait_for("test: page title: probe-link ", 60s);
  ASSERT_TRUE(link) << opened << app.output();
  EXPECT_EQ(*link, R"(["mailto:bob@example.org"])");
  // A dock ties the window to that desktop file by its class.
  const std::string shown = find_window(home.path(), "^ostrakon$");
  ASSERT_FALSE(shown.empty()) << app.output();
  const std::string wm_class = ostrakon::host_tests::window_class(xserver().display(), shown);
  EXPECT_NE(read_file(OSTRAKON_DESKTOP_FILE).find("\nStartupWMClass=" + wm_class + "\n"),
            std::string::npos)
      << "the window's class: " << wm_class;

  EXPECT_TRUE(app.wait_for("[ostrakon_shell] startup: page shown ", 90s)) << app.output();
  EXPECT_EQ(app.quit(), 0) << app.output();
  std::string out = app.output();
  expect_sanitizers_silent(out);
  EXPECT_EQ(count(out, "bridge: refused a call not from the page with its launch token"), 5u)
      << out;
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

// Calls crossing the event poll after a quiet spell, with large arguments,
// ended the window in WebKit (a JavaScriptCore context kept past its
// message and released later from the main loop). Here the page first
// reloads with calls and large answers in flight, then crosses events with
// bursts of calls, takes a 60 MB answer whole, and still calls when it is
// told to quit.
TEST_F(Window, CallsCrossingEventsAndReloadsKeepTheWindowUp) {
  fs::create_directories(data());
  {
    auto store =
        ostrakon::testing::open_store_with_inbox(data() / "ostrakon.sqlite3", "ann@example.org");
    ostrakon::testing::add_conversation(*store, "C1");
  }
  Launch app(home.path(), {"--start-page=/probe-cross.html?rounds=2&large=60000000"});
  auto done = app.wait_for("test: page title: cross done ", 150s);
  ASSERT_TRUE(done) << app.output();
  auto report = parse_report(*done);
  EXPECT_GE(at(report, "events").integer, 2) << *done;
  EXPECT_TRUE(at(report, "errors").items.empty()) << *done;
  EXPECT_EQ(at(report, "largeLength").integer, 60'000'000) << *done;
  EXPECT_EQ(text_at(report, "notACall"),
            "bridge: not a call (expected the command name, a newline and JSON arguments)");
  EXPECT_EQ(app.quit(), 0) << app.output();
  const std::string out = app.output();
  expect_sanitizers_silent(out);
  EXPECT_EQ(out.find("web process ended"), std::string::npos) << out;
  EXPECT_EQ(out.find("test: error answer"), std::string::npos) << out;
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
    const std::string id = find_window(home.path(), "ostrakon не может запуститься");
    ASSERT_FALSE(id.empty()) << app.output();
    // No window manager runs: focus it directly, then a real key press
    // (GTK ignores synthetic events sent to a window). A press may still go
    // nowhere on a busy machine: press again until it closes, within a
    // deadline only a hang reaches.
    int status = -1;
    std::string debug_focus;
    for (auto end = std::chrono::steady_clock::now() + 90s;
         status == -1 && std::chrono::steady_clock::now() < end;) {
      run_tool(home.path(), {"xdotool", "windowfocus", "--sync", id});
      run_tool(home.path(), {"xdotool", "key", "Return"});
      status = app.wait_exit(3s);
      if (status == -1) {
        debug_focus += run_tool(home.path(), {"xdotool", "getwindowfocus", "getwindowname"});
        debug_focus += run_tool(home.path(), {"xdotool", "search", "--name", "ostrakon"});
        debug_focus += "--\n";
      }
    }
    EXPECT_EQ(status, 1) << "window " << id << "\n" << debug_focus << app.output();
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

// Told to quit while the first sync still files its batches, by a session
// ending and by the window's close button alike: the engine's teardown stops
// the pass, the process exits 0 with the sanitizers silent, and the store
// opens whole with what was filed.
TEST_F(Window, QuittingDuringTheFirstSyncExitsCleanlyAndKeepsTheStoreWhole) {
  using ostrakon::account_loops::testing_support::account_on;
  using ostrakon::account_loops::testing_support::eventually;
  ostrakon::testing::GnomeKeyring keyring;
  ostrakon::testing::Dovecot server;
  // Three folders of 2,000: the first sync files them 200 at a time, far
  // longer than the quit takes to arrive.
  std::vector<std::string> mail;
  for (int i = 0; i < 2000; ++i)
    mail.push_back(ostrakon::testing::make_message("message " + std::to_string(i)));
  server.deliver("INBOX", ostrakon::testing::make_message("first"));
  const std::vector<std::string> folders = {"INBOX", "Older", "Oldest"};
  for (const auto& folder : folders) {
    if (folder != "INBOX") server.create_mailbox(folder);
    server.deliver_many(folder, mail);
  }
  const int64_t on_server = 1 + 2000 * static_cast<int64_t>(folders.size());
  const ostrakon::AccountId account("A");
  keyring.secret_tool({"store", "--label=ostrakon A", "service", "ostrakon", "account",
                       ostrakon::secret_ref_for(account)},
                      server.password());

  struct Case {
    const char* what;
    bool by_signal;
  };
  const Case cases[] = {{"a session ending (SIGTERM)", true}, {"the window's close button", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ostrakon::testing::TempDir run_home;
    const fs::path dir = run_home.path() / "data" / kAppId;
    const fs::path file = dir / "ostrakon.sqlite3";
    fs::create_directories(dir);
    ostrakon::store::Store::open(file.string())
        ->upsert_account(account_on("A", "alice@example.org", server.tls_port(), server.user(),
                                    server.self_signed_sha256()));

    Launch app(run_home.path(), {});
    ASSERT_TRUE(app.wait_for("sync: начинаю проход по аккаунту A", 120s)) << app.output();
    ASSERT_TRUE(eventually([&] { return stored_messages(file) > 0 || app.exited(); }, 120s) &&
                !app.exited())
        << app.output() << server.log();
    int status = -1;
    if (c.by_signal) {
      status = app.quit();
    } else {
      const std::string found = find_window(run_home.path(), "^ostrakon$");
      ASSERT_FALSE(found.empty()) << app.output();
      ASSERT_TRUE(ostrakon::host_tests::request_close(xserver().display(), found));
      status = app.wait_exit(60s);
    }
    EXPECT_EQ(status, 0) << app.output();
    const std::string out = app.output();
    expect_sanitizers_silent(out);
    // It was still filing: no account finished its sync.
    EXPECT_EQ(out.find(" синхронизирован, "), std::string::npos) << out;
    const int64_t filed = stored_messages(file);
    EXPECT_GT(filed, 0);
    EXPECT_LT(filed, on_server);
    EXPECT_EQ(integrity(file), "ok");
  }
}

// The opener hands http and https addresses to the desktop's handler for
// their scheme, exactly as the page gave them, and refuses every other
// scheme before anything is started.
TEST_F(Window, TheOpenerHandsWebAddressesToTheirHandlerAndRefusesTheRest) {
  const fs::path record = home.path() / "opened.txt";
  const fs::path handler = home.path() / "record-url";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(home.path() / "data" / "applications");
  std::ofstream(home.path() / "data" / "applications" / "url-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\nExec="
      << handler.string() << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  fs::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=url-recorder.desktop\n"
         "x-scheme-handler/https=url-recorder.desktop\n";

  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.org/a%20b/%D0%BF?q=1&r=two#part", true},
      {"http://example.org:8080/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:///no-host", false},
      {"ftp://example.org/file", false},
  };
  std::string page = "--start-page=/probe-opener.html?";
  for (const auto& c : cases) page += "url=" + query_value(c.url) + "&";
  Launch app(home.path(), {page});
  auto title = app.wait_for("test: page title: opener ");
  ASSERT_TRUE(title) << app.output();
  auto report = parse_report(*title);
  ASSERT_EQ(report.items.size(), std::size(cases)) << *title;
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    const auto& answer = report.items[i];
    if (cases[i].opened) {
      EXPECT_TRUE(answer.find("ok") && at(answer, "ok").is_null()) << *title;
      expected.push_back(cases[i].url);
    } else {
      EXPECT_EQ(text_at(answer, "err"), "opener: URL not allowed: " + cases[i].url) << *title;
    }
  }

  // The handler runs apart from the window: wait for both, then a moment
  // more for anything that should not have come.
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream text(read_file(record));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  };
  ostrakon::account_loops::testing_support::eventually(
      [&] { return lines().size() >= expected.size(); }, 30s);
  std::this_thread::sleep_for(1s);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines(), expected) << app.output();
  EXPECT_EQ(app.quit(), 0) << app.output();
  expect_sanitizers_silent(app.output());
}

}  // namespace
