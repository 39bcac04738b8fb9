// A bare WebKitGTK window: one web view showing one line of text, set up as
// the application's window is (its own data folders, the same painting
// path). The window benchmark weighs the application's memory against it.
// Prints "bare: page shown" at the second frame after the load, then idles
// until it is ended.
//
// With a file argument it shows that page instead, and prints each message
// the page posts to window.webkit.messageHandlers.bare as "bare: result "
// and the message: the window benchmark's frame scripts run in a plain page
// through it, for the frame rate the painting path allows at all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int frames = 0;

gboolean on_frame(GtkWidget*, GdkFrameClock*, gpointer) {
  if (++frames < 2) return G_SOURCE_CONTINUE;
  std::printf("bare: page shown\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || frames > 0) return;
  gtk_widget_add_tick_callback(GTK_WIDGET(view), on_frame, nullptr, nullptr);
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::printf("bare: result %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* home = g_get_user_data_dir();
  std::string data = std::string(home) + "/bare-window/webkit";
  std::string cache = std::string(g_get_user_cache_dir()) + "/bare-window";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_page_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc > 1) {
    // A URI as it stands (its query kept), else a file name.
    GFile* page = g_file_new_for_commandline_arg(argv[1]);
    char* uri = std::strstr(argv[1], "://") ? g_strdup(argv[1]) : g_file_get_uri(page);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    g_object_unref(page);
  } else {
    webkit_web_view_load_html(view, "<!doctype html><p>bare</p>", "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
