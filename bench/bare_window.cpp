// A bare WebKitGTK window: one web view showing one line of text, set up as
// the application's window is (its own data folders, the same painting
// path). The window benchmark weighs the application's memory against it.
// Prints "bare: page shown" at the second frame after the load, then idles
// until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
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
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><p>bare</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
