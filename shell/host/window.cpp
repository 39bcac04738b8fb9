#include "host/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/bridge.h"
#include "host/dialogs.h"
#include "host/host.h"
#include "host/host_state.h"
#include "host/input_order.h"
#include "host/navigation.h"
#include "host/scheme.h"
#include "host/test_hooks.h"

namespace ostrakon::host {

namespace {

// The page counts as shown at the second frame after its load finished:
// the first may still carry the previous contents.
gboolean on_frame_after_load(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (++host->frames_after_load < 2) return G_SOURCE_CONTINUE;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  host->launched)
                .count();
  shell_log()->info("startup: page shown {} ms after launch", ms);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (event != WEBKIT_LOAD_FINISHED || host->frames_after_load > 0) return;
  host->frames_after_load = 0;
  gtk_widget_add_tick_callback(GTK_WIDGET(view), on_frame_after_load, host, nullptr);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), host);
}

// The page's process ended under it: the window would stay blank, so the
// interface is loaded again in a new one.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  shell_log()->error("web process ended ({}); reloading the interface",
                     reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "memory limit"
                         : "terminated by the host");
  webkit_web_view_reload(view);
}

// A GPU the web process can render on. Without one (a virtual machine, a
// container, Xvfb) WebKit's compositing runs on software GL and its first
// paint comes late or not at all; its plain painting path is the sound one.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

}  // namespace

void build_window(Host* host) {
  const auto& f = host->folders;
  std::string webdata = (f.data / "webkit").string();
  std::string webcache = f.cache.string();
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", webdata.c_str(), "base-cache-directory", webcache.c_str(), nullptr);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  prepare_test_context(*host, context);

  // The page reaches the host only through its own scheme: no script
  // message handler is registered, so no frame has one to post to.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  std::string script = bridge_script(host->token, std::string(kOrigin) + std::string(kBridgePath));
  const char* allow[] = {"ostrakon://app/*", nullptr};
  g_autoptr(WebKitUserScript) user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user);
  add_key_counter(content);

  // A session only takes a view made for automation (a construct-time
  // property); only test builds ever set it. The view comes floating: the
  // window takes it below.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", host->automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), host);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), host);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), host);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), host);
  keep_input_order(view);
  watch_test_view(*host, view);

  GtkWidget* window = gtk_application_window_new(host->gtk);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_widget_set_size_request(GTK_WIDGET(view), kMinWidth, kMinHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  host->window = window;
  host->view = view;
  host->window_open = true;
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Host* h) { h->window_open = false; }),
                           host);
}

}  // namespace ostrakon::host
