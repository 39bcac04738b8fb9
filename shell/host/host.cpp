// Start-up and teardown: the folders and the log, the GtkApplication and
// its signals, the engine once the window exists, and mail links arriving
// at a running window.
#include "host/host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "host/host_state.h"
#include "host/scheme.h"
#include "host/test_hooks.h"
#include "host/window.h"
#include "linux/logging.h"
#include "linux/paths.h"
#include "log/log.h"
#include "notify/pump.h"
#include "secrets_keyring/keyring_secret_store.h"

namespace ostrakon::host {

namespace {

// Blocks this large are mapped of their own and unmapped when freed; an
// arena's free top past the trim size goes back to the system.
constexpr int kMallocMapBytes = 1 << 20;
constexpr int kMallocTrimBytes = 8 << 20;
constexpr int kMallocArenas = 4;

// The engine's set-up; false (after the dialog) when the application
// cannot start.
bool setup_hook(Host* host) {
  linux_desktop::make_private_dirs(host->folders.data);
  auto secrets =
      std::make_shared<secrets_keyring::KeyringSecretStore>(secrets_keyring::kKeyringService);
  auto start_notify_pump = [host](app::App& app, event::Receiver events) {
    return notify::spawn_notify_pump(
        app.engine(), std::move(events),
        notify::NotifyDeps{notify::Notifier(), [host] { return host->window_open.load(); }});
  };
  auto started =
      app::start_app(host->folders.data, std::move(secrets), host->emitter, start_notify_pump);
  if (!started.app) {
    fatal_start(host->gtk, started.error);
    return false;
  }
  host->app = std::move(started.app);
  return true;
}

void start_window(Host* host) {
  if (host->window) {
    gtk_window_present(GTK_WINDOW(host->window));
    return;
  }
  // Without its folders the web view would keep its storage wherever the
  // process happens to run: no window is built at all.
  if (!host->folders_error.empty()) {
    fatal_start(host->gtk, "Не удалось определить папку данных приложения: " + host->folders_error);
    return;
  }
  build_window(host);
  if (!setup_hook(host)) return;
  std::string uri = std::string(kOrigin) + host->start_page;
  webkit_web_view_load_uri(host->view, uri.c_str());
  gtk_widget_show_all(host->window);
}

void on_activate(GtkApplication*, gpointer data) { start_window(static_cast<Host*>(data)); }

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    g_autofree char* uri = g_file_get_uri(files[i]);
    if (uri && g_ascii_strncasecmp(uri, "mailto:", 7) == 0) urls.emplace_back(uri);
  }
  if (!host->window) {
    host->start_urls = urls;
    start_window(host);
    return;
  }
  if (!urls.empty()) {
    if (auto failed = host->emitter.emit("deep-link:opened", urls_json(urls)))
      shell_log()->warn("deep-link: {}", *failed);
  }
  gtk_window_present(GTK_WINDOW(host->window));
}

// A session ending (or a terminal's Ctrl-C) quits as closing the window
// does: the engine's teardown runs and the store closes cleanly.
gboolean on_quit_signal(gpointer data) {
  auto* host = static_cast<Host*>(data);
  shell_log()->info("quit requested by signal");
  host->quitting = true;
  g_application_quit(G_APPLICATION(host->gtk));
  return G_SOURCE_CONTINUE;
}

void on_shutdown(GApplication*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->quitting = true;
}

// The GtkApplication's whole life: registered, run and torn down with the
// engine before it is released. Its status, or 1 when it cannot register.
int run_application(Host* host, std::vector<char*>& args) {
  g_autoptr(GtkApplication) gtk =
      gtk_application_new(linux_desktop::kAppId, G_APPLICATION_HANDLES_OPEN);
  host->gtk = gtk;
  g_object_set_data(G_OBJECT(gtk), "ostrakon-host", host);
  g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), host);
  g_signal_connect(gtk, "open", G_CALLBACK(on_open), host);
  g_signal_connect(gtk, "shutdown", G_CALLBACK(on_shutdown), host);
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_quit_signal, host),
                            g_unix_signal_add(SIGINT, on_quit_signal, host),
                            g_unix_signal_add(SIGHUP, on_quit_signal, host)};
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, &error)) {
    shell_log()->error("error while running ostrakon: {}",
                       error ? error->message : "the application id cannot be registered");
    return 1;
  }
  int status =
      g_application_run(G_APPLICATION(gtk), static_cast<int>(args.size()) - 1, args.data());
  for (guint id : signal_sources) g_source_remove(id);
  host->quitting = true;
  // Calls still running finish on the pool before the engine closes.
  host->app.reset();
  host->poll.reset();
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  // A long list's answer and the rows it is built from are tens of megabytes
  // made and freed on a different worker each time. glibc's thresholds move
  // up after such frees (mapping up to 32 MB, trimming only past 64 MB), and
  // each worker got an arena of its own, so every one of them kept some
  // 60 MB it no longer used: 1.5 GB after a thousand actions on a large
  // mailbox. Fixed thresholds give it back; a few arenas shared by the
  // workers keep what is left from multiplying.
  mallopt(M_MMAP_THRESHOLD, kMallocMapBytes);
  mallopt(M_TRIM_THRESHOLD, kMallocTrimBytes);
  mallopt(M_ARENA_MAX, kMallocArenas);
  auto host = std::make_unique<Host>();
  try {
    host->folders = linux_desktop::resolve_folders();
  } catch (const std::exception& e) {
    host->folders_error = e.what();
  }
  if (host->folders_error.empty()) {
    // Before anything (WebKit included) creates files in them.
    linux_desktop::make_private_dirs(host->folders.data);
    linux_desktop::make_private_dirs(host->folders.cache);
    linux_desktop::make_private_dirs(host->folders.state);
    linux_desktop::init_logging(host->folders.state / "ostrakon.log");
  } else {
    log::init();
    log::shared_sink()->set_pattern(linux_desktop::log_line_format);
  }

  // The host's own options are taken out before GApplication reads the rest.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (!take_test_option(*host, argv[i])) args.push_back(argv[i]);
  args.push_back(nullptr);
  read_test_environment(*host);

  // GTK would otherwise end the process itself, unlogged.
  if (!gtk_init_check(nullptr, nullptr)) {
    shell_log()->error("error while running ostrakon: {}", "cannot open the display");
    return 1;
  }
  int status = run_application(host.get(), args);
  if (status != 0) return status;
  return host->exit_status;
}

}  // namespace ostrakon::host
