// Real D-Bus peers for the desktop layer's tests: a private session bus for
// the whole test executable, gnome-keyring's Secret Service on it, the
// python-dbusmock notification server, and a recorder of broadcast signals.
//
// GLib caches the session bus address the first time anything uses the bus,
// so session_bus() must run before that (first thing in a test or fixture);
// every test of the executable then shares the one bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace ostrakon::testing {

class SessionBus {
 public:
  // Starts `dbus-daemon --nofork --print-address` with a configuration that
  // has no service directories (nothing is ever auto-started) and points
  // DBUS_SESSION_BUS_ADDRESS at it. Throws std::runtime_error when it cannot.
  SessionBus();
  // A bus someone else started (dbus-run-session, for the window's tests):
  // connects to `address` and leaves the environment and the daemon alone.
  struct Existing {
    std::string address;
  };
  explicit SessionBus(Existing existing);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const { return address_; }
  bool has_owner(const std::string& name) const;
  // Throws std::runtime_error naming `what` when `name` has no owner in time.
  void wait_for_owner(const std::string& name, const std::string& what,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
};

// The executable's bus, started on first call and stopped at exit.
SessionBus& session_bus();

// gnome-keyring's Secret Service on session_bus(), in a throwaway HOME and
// XDG data and runtime folders, its login keyring created and unlocked with
// a password given on stdin.
class GnomeKeyring {
 public:
  GnomeKeyring() : GnomeKeyring(session_bus()) {}
  // The same on `bus`, which must outlive the keyring.
  explicit GnomeKeyring(SessionBus& bus);
  ~GnomeKeyring();
  GnomeKeyring(const GnomeKeyring&) = delete;
  GnomeKeyring& operator=(const GnomeKeyring&) = delete;

  // Runs `secret-tool` with `args` on the bus, `input` on its stdin; returns
  // its standard output. Throws when it exits with another status than
  // `expect_status`.
  std::string secret_tool(const std::vector<std::string>& args, const std::string& input = "",
                          int expect_status = 0) const;
  // The number of items whose attributes include every pair given.
  int count_items(const std::vector<std::pair<std::string, std::string>>& attributes) const;

 private:
  SessionBus& bus_;
  TempDir dir_;
  pid_t pid_ = -1;
};

// One Notify call as the server received it.
struct NotifyCall {
  std::string app_name;
  std::string summary;
  std::string body;
  // Hint values: a string hint as its text, a boolean as "true"/"false",
  // anything else in GVariant text form.
  std::map<std::string, std::string> hints;
};

// python-dbusmock's notification_daemon template owning
// org.freedesktop.Notifications on session_bus().
class NotificationServer {
 public:
  NotificationServer();
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Every Notify call since the start or the last clear, oldest first.
  std::vector<NotifyCall> notify_calls() const;
  void clear_calls() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  GDBusConnection* conn_ = nullptr;
};

// Records the parameters (in GVariant text form) of every broadcast signal
// `interface`.`member` on session_bus(), on a connection of its own whose
// context is iterated only while a wait runs.
class SignalRecorder {
 public:
  SignalRecorder(const std::string& interface, const std::string& member);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  // Waits until at least `count` signals arrived, or the timeout passed;
  // returns all received so far.
  std::vector<std::string> wait_for(size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Keeps receiving for `quiet`, then returns all received so far (to show
  // that nothing more came).
  std::vector<std::string> settle(std::chrono::milliseconds quiet);
  void clear() { received_.clear(); }

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, void*);
  GMainContext* context_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  unsigned subscription_ = 0;
  std::vector<std::string> received_;
};

}  // namespace ostrakon::testing
