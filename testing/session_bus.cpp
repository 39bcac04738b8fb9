/*
 * Runs D-Bus programs as child processes and talks to them over GDBus, so that tests meet real
 * peers. The children come from one spawn helper, which sets up their environment, stdin and log,
 * and they are ended by one stop helper. The bus must be up first: its address is handed to the
 * keyring, the notification server and the recorder, which connect to it or pass it on to their
 * child. The two service fixtures refuse to start while their bus name is taken, wait until their
 * child owns it, and on destruction wait for it to be released. Signals are queued by GLib and
 * reach the recorder only while one of its waits iterates its private context.
 */
#include "testing/session_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace ostrakon::testing {
namespace {

// Each peer starts in well under a second; this only bounds a broken start
// on a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(20);
// Debian's python packages belong to Debian's interpreter.
constexpr const char* kPython = "/usr/bin/python3";
// Non-empty: gnome-keyring makes no login collection from an empty password,
// and every store then fails.
constexpr const char* kKeyringPassword = "test keyring password";

// Takes ownership of `e`: the message is copied before the error is freed, so the caller must not
// touch `e` afterwards. A null error gives a fixed text.
std::string error_text(GError* e) {
  std::string text = e != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return text;
}

// Used while another error message is being built, so a log that cannot be read yields an empty
// string instead of an exception that would replace the real failure.
std::string file_text(const std::filesystem::path& p) {
  try {
    return read_file(p);
  } catch (...) {
    return {};
  }
}

// Plain handles with no destructor: whoever calls spawn() must reap `pid` and, when a pipe was
// asked for, close `out`.
struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the child's stdout, when asked for
};

// Starts `args` with `env` added to (or replacing in) the inherited
// environment; stdin gets `input` then end of file; stderr (and stdout unless
// `pipe_out`) goes to `log`.
Spawned spawn(const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env, const std::string& input,
              const std::filesystem::path& log, bool pipe_out) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // Matches on the name plus "=" at the start of the entry: for the key HOME, "HOME=/root" is
    // dropped but "HOMEDIR=/x" stays.
    for (const auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // envp and argv only point into the strings of env_text and argv_text. The pointers are taken
  // once those vectors are complete, since a later push_back could move the strings, and both
  // lists need a closing null.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child, and out of other children started
  // later. The dup2 actions below give the child copies without that flag. A leaked write end of
  // `in` would keep the child's stdin from ever reaching end of file.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("bus fixture: pipe failed");
  if (pipe_out && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("bus fixture: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // Appending lets several runs share one log, as the secret_tool() calls do, without wiping the
  // earlier output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (pipe_out) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    // Has to follow the open above: file actions run in the order they were added, so stdout
    // becomes a copy of the log and not of the inherited stderr.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  Spawned s;
  // Returns an error number instead of setting errno. The program is looked up through PATH, so
  // bare names such as "dbus-daemon" work.
  const int rc = posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // The parent must drop its copy of the write end, or reading `out` would never see end of file
  // after the child exits.
  if (pipe_out) close(out[1]);
  if (rc != 0) {
    close(in[1]);
    if (pipe_out) close(out[0]);
    throw std::runtime_error("bus fixture: cannot start " + args[0]);
  }
  if (!input.empty()) {
    (void)!write(in[1], input.data(), input.size());
  }
  // Closing the last write end is what ends the child's stdin; with an empty `input` it reads end
  // of file straight away.
  close(in[1]);
  s.out = out[0];
  return s;
}

// The guard matters because kill() treats 0 and -1 as a process group and as every process it may
// signal. waitpid() blocks until the child is gone and reaps it, and resetting `pid` makes a
// second call do nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Opens a new connection instead of GLib's shared one, so each user can close its own without
// affecting the others. The message-bus flag makes GLib register with the daemon and get a unique
// name. The caller owns the returned reference.
GDBusConnection* connect(const std::string& address) {
  GError* e = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (c == nullptr) throw std::runtime_error("bus fixture: cannot connect: " + error_text(e));
  return c;
}

// A private copy of the bus configuration with no <servicedir>: a name
// without an owner fails at once instead of starting a system service.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus() {
  std::string config = kBusConfig;
  // The daemon picks a socket name inside this folder, so the final address is known only from
  // what it prints.
  config.replace(config.find("@DIR@"), 5, dir_.path().string());
  write_file(dir_ / "bus.conf", config);
  const auto log = dir_ / "dbus.log";
  Spawned s = spawn({"dbus-daemon", "--nofork", "--print-address",
                     "--config-file=" + (dir_ / "bus.conf").string()},
                    {}, "", log, true);
  pid_ = s.pid;
  std::string line;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  // The address may arrive in pieces, so text is collected until a newline shows up. Polling in
  // steps of 100 ms lets the loop check the deadline even when the daemon prints nothing.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{s.out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(s.out, buf, sizeof buf);
    // End of file here means the daemon closed its stdout without a full line, so there is no
    // point in waiting out the limit.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(s.out);
  if (line.find('\n') == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    stop(pid_);
    throw std::runtime_error("bus fixture: dbus-daemon did not start: " + file_text(log));
  }
  address_ = line.substr(0, line.find('\n'));
  // Replaces any address inherited from the desktop, both for GLib in this process and for
  // children, which get a copy of this environment.
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  conn_ = connect(address_);
}

// pid_ keeps its -1 here, which turns the stop() in the destructor into a no-op: the daemon
// belongs to someone else.
SessionBus::SessionBus(Existing existing) : address_(std::move(existing.address)) {
  if (address_.empty()) throw std::runtime_error("bus fixture: no bus address given");
  conn_ = connect(address_);
}

SessionBus::~SessionBus() {
  if (conn_ != nullptr) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  stop(pid_);
}

// Asks the bus daemon itself, so the query does not start or contact the service. Throws when the
// call fails or takes longer than 5 seconds, for example once the bus is gone; "no owner" and "no
// answer" stay distinct.
bool SessionBus::has_owner(const std::string& name) const {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (reply == nullptr) throw std::runtime_error("bus fixture: NameHasOwner: " + error_text(e));
  // Must be a gboolean, which is an int: g_variant_get() writes that full width, more than a C++
  // bool holds.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Asks before looking at the clock, so a zero timeout still gets one check. An exception from
// has_owner() passes straight through and ends the wait early.
void SessionBus::wait_for_owner(const std::string& name, const std::string& what,
                                std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!has_owner(name)) {
    if (std::chrono::steady_clock::now() >= until) {
      throw std::runtime_error("bus fixture: " + what + " did not take " + name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SessionBus& session_bus() {
  // If the constructor throws, the static stays uninitialised and the next call tries to start the
  // bus again.
  static SessionBus bus;
  return bus;
}

GnomeKeyring::GnomeKeyring(SessionBus& bus) : bus_(bus) {
  // With another owner present, wait_for_owner() below would succeed at once and the tests would
  // talk to that service instead of this one.
  if (bus.has_owner("org.freedesktop.secrets")) {
    throw std::runtime_error("keyring fixture: a Secret Service is already on the bus");
  }
  for (const char* d : {"home", "data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(dir_ / d);
  }
  // gnome-keyring refuses a runtime folder others can read.
  chmod((dir_ / "runtime").c_str(), 0700);
  const auto log = dir_ / "keyring.log";
  // Staying in the foreground keeps pid_ the daemon's own process, which stop() can then signal
  // and reap. The password goes in through stdin, and the end of file that spawn() produces
  // finishes it.
  Spawned s = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                    {{"HOME", (dir_ / "home").string()},
                     {"XDG_DATA_HOME", (dir_ / "data").string()},
                     {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                     {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                     {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                     {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                    kKeyringPassword, log, false);
  pid_ = s.pid;
  try {
    bus.wait_for_owner("org.freedesktop.secrets", "gnome-keyring-daemon");
  } catch (const std::exception& e) {
    // Stopped first, because the destructor will not run, and so that the log read next holds what
    // the daemon wrote up to its exit.
    stop(pid_);
    throw std::runtime_error(std::string(e.what()) + ": " + file_text(log));
  }
}

GnomeKeyring::~GnomeKeyring() {
  stop(pid_);
  // Its name is gone before the next fixture starts. A bus that went first
  // (the session of a window test ending) has no names left to wait for.
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  // has_owner() throws when the bus no longer answers, and an exception leaving a destructor would
  // terminate the test executable.
  try {
    while (bus_.has_owner("org.freedesktop.secrets") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::runtime_error&) {
  }
}

std::string GnomeKeyring::secret_tool(const std::vector<std::string>& args,
                                      const std::string& input, int expect_status) const {
  std::vector<std::string> argv = {"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto log = dir_ / "secret-tool.log";
  Spawned s = spawn(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}, input, log, true);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(s.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(s.out);
  int status = 0;
  waitpid(s.pid, &status, 0);
  // A run ended by a signal becomes -1, which no normal exit status equals, so it is reported as a
  // failure.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != expect_status) {
    throw std::runtime_error("keyring fixture: secret-tool exited with " + std::to_string(code) +
                             ": " + file_text(log));
  }
  return out;
}

int GnomeKeyring::count_items(
    const std::vector<std::pair<std::string, std::string>>& attributes) const {
  std::vector<std::string> args = {"search", "--all"};
  for (const auto& [k, v] : attributes) {
    args.push_back(k);
    args.push_back(v);
  }
  // secret-tool answers 1 when nothing matches.
  std::string out;
  // The first run accepts only status 0. The second accepts only 1, so a real failure, such as
  // status 2 or a crash, still throws.
  try {
    out = secret_tool(args);
  } catch (const std::runtime_error&) {
    out = secret_tool(args, "", 1);
  }
  int items = 0;
  // Items are counted by their header lines, which start with "[/". The search needs a newline in
  // front, so a header at the very start is added below: "[/1]\nlabel = a\n[/2]\n" gives one match
  // plus one, so 2.
  for (size_t pos = 0; (pos = out.find("\n[/", pos)) != std::string::npos; ++pos) ++items;
  if (out.rfind("[/", 0) == 0) ++items;
  return items;
}

// Follows the same steps as GnomeKeyring: refuse a taken name, spawn, wait for the name, stop the
// child on failure. The connection comes last and is separate from the one SessionBus holds.
NotificationServer::NotificationServer() {
  auto& bus = session_bus();
  if (bus.has_owner("org.freedesktop.Notifications")) {
    throw std::runtime_error("notification fixture: a server is already on the bus");
  }
  const auto log = dir_ / "dbusmock.log";
  Spawned s = spawn({kPython, "-m", "dbusmock", "--template", "notification_daemon"},
                    {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, "", log, false);
  pid_ = s.pid;
  try {
    bus.wait_for_owner("org.freedesktop.Notifications", "python3-dbusmock");
  } catch (const std::exception& e) {
    stop(pid_);
    throw std::runtime_error(std::string(e.what()) + ": " + file_text(log));
  }
  conn_ = connect(bus.address());
}

NotificationServer::~NotificationServer() {
  if (conn_ != nullptr) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  stop(pid_);
  // The daemon may notice the lost connection slightly after the process is reaped. Until it does,
  // the constructor of a following NotificationServer would find the name owned and throw.
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (session_bus().has_owner("org.freedesktop.Notifications") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Fetches the mock's call log, where each entry is a time stamp, a method name and the arguments
// as boxed variants. Entries for methods other than Notify are skipped.
std::vector<NotifyCall> NotificationServer::notify_calls() const {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (reply == nullptr)
    throw std::runtime_error("notification fixture: GetCalls: " + error_text(e));
  std::vector<NotifyCall> calls;
  GVariant* list = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* call = g_variant_get_child_value(list, i);
    const char* method = nullptr;
    GVariant* args = nullptr;
    guint64 stamp = 0;
    // `method` is borrowed from `call` and stays valid only until `call` is released below, while
    // `args` is a new reference that needs its own unref.
    g_variant_get(call, "(t&s@av)", &stamp, &method, &args);
    // Index 6, the hints, is the highest argument read below, hence at least 7.
    if (std::string(method) == "Notify" && g_variant_n_children(args) >= 7) {
      // Each argument sits inside a variant box. This unwraps it and returns a reference the
      // caller has to release.
      auto arg = [&](gsize n) {
        GVariant* boxed = g_variant_get_child_value(args, n);
        GVariant* v = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        return v;
      };
      auto text = [&](gsize n) {
        GVariant* v = arg(n);
        std::string s = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return s;
      };
      NotifyCall c;
      c.app_name = text(0);
      c.summary = text(3);
      c.body = text(4);
      GVariant* hints = arg(6);
      GVariantIter it;
      g_variant_iter_init(&it, hints);
      const char* key = nullptr;
      GVariant* value = nullptr;
      // Unlike g_variant_iter_loop(), this does not free the previous value, so each round has to
      // release its own. The key is borrowed and gets copied into the map.
      while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          c.hints[key] = g_variant_get_string(value, nullptr);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
          c.hints[key] = g_variant_get_boolean(value) ? "true" : "false";
        } else {
          // TRUE adds type prefixes, so an unsigned 5 becomes "uint32 5" and a byte 1 becomes
          // "byte 0x01"; expected values in tests must include them.
          gchar* printed = g_variant_print(value, TRUE);
          c.hints[key] = printed;
          g_free(printed);
        }
        g_variant_unref(value);
      }
      g_variant_unref(hints);
      calls.push_back(std::move(c));
    }
    g_variant_unref(args);
    g_variant_unref(call);
  }
  g_variant_unref(list);
  g_variant_unref(reply);
  return calls;
}

// Waits for the reply, so the log has been cleared by the time this returns.
void NotificationServer::clear_calls() const {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(conn_, "org.freedesktop.Notifications",
                                                "/org/freedesktop/Notifications",
                                                "org.freedesktop.DBus.Mock", "ClearCalls", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (reply == nullptr)
    throw std::runtime_error("notification fixture: ClearCalls: " + error_text(e));
  g_variant_unref(reply);
}

SignalRecorder::SignalRecorder(const std::string& interface, const std::string& member) {
  const std::string address = session_bus().address();
  context_ = g_main_context_new();
  // The connection and the subscription dispatch on our own context.
  g_main_context_push_thread_default(context_);
  conn_ = connect(address);
  // Null sender, path and first argument match any value. `this` is registered as a raw pointer,
  // which is why the recorder cannot be copied and the destructor has to unsubscribe.
  subscription_ = g_dbus_connection_signal_subscribe(
      conn_, nullptr, interface.c_str(), member.c_str(), nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &SignalRecorder::on_signal, this, nullptr);
  g_main_context_pop_thread_default(context_);
  // A round trip after the AddMatch: the bus has the rule before we return.
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Only the round trip counts; the answer is unused and a failed call is ignored.
  if (reply != nullptr) g_variant_unref(reply);
}

SignalRecorder::~SignalRecorder() {
  // Unsubscribing comes first, so that nothing can reach on_signal() with this object during the
  // teardown.
  g_dbus_connection_signal_unsubscribe(conn_, subscription_);
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_object_unref(conn_);
  // Lets work still queued on the context finish and drop its references before the context goes.
  // FALSE means no step blocks, so the loop ends once nothing is ready.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

// Runs inside g_main_context_iteration(), on the thread that called wait_for() or settle(), so
// received_ needs no lock. A signal carrying an unsigned 7 and a string is stored as "(uint32 7,
// 'default')".
void SignalRecorder::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, void* self) {
  gchar* printed = g_variant_print(parameters, TRUE);
  static_cast<SignalRecorder*>(self)->received_.emplace_back(printed);
  g_free(printed);
}

// A timeout does not throw: the caller gets a shorter list and has to check its size. Signals
// recorded since the last clear() count too, so the call may return without waiting.
std::vector<std::string> SignalRecorder::wait_for(size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (received_.size() < count && std::chrono::steady_clock::now() < until) {
    // Nothing was ready, so sleep briefly instead of spinning; while signals are queued they are
    // handled without a pause.
    if (!g_main_context_iteration(context_, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return received_;
}

std::vector<std::string> SignalRecorder::settle(std::chrono::milliseconds quiet) {
  const auto until = std::chrono::steady_clock::now() + quiet;
  // Runs for the full period even when signals arrive, and does not restart the clock for them.
  while (std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(context_, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return received_;
}

}  // namespace ostrakon::testing
