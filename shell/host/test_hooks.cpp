// Built only with OSTRAKON_TEST_HOOKS: what the window tests drive.
#include "host/test_hooks.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "host/assets.h"
#include "host/bridge.h"
#include "host/host.h"
#include "host/host_state.h"
#include "json/strict.h"

namespace ostrakon::host {

namespace {

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  shell_log()->info("test: page title: {}", title ? title : "");
}

// A WebDriver session asks for a browsing context: it gets the window the
// application already shows, never a second one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  shell_log()->info("test: automation session attached to the window");
  return host->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The session closing its browsing context closes the window, which quits
// the application through its ordinary teardown. Not from inside the
// signal: the session still answers the close with the view in hand.
void on_view_close(WebKitWebView*, gpointer data) {
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* host = static_cast<Host*>(d);
        if (host->window && host->window_open) gtk_widget_destroy(host->window);
        return G_SOURCE_REMOVE;
      },
      data);
}

}  // namespace

bool take_test_option(Host& host, std::string_view arg) {
  host.test_hooks = true;
  if (arg.substr(0, 13) == "--start-page=") {
    host.start_page = std::string(arg.substr(13));
    return true;
  }
  if (arg == "--automation") {
    host.automation = true;
    return true;
  }
  return false;
}

void read_test_environment(Host& host) {
  // The window tests hand a frame the real token, to show that even then
  // it cannot call.
  if (const char* token = std::getenv("OSTRAKON_TEST_BRIDGE_TOKEN");
      token && std::strlen(token) == host.token.size())
    host.token = token;
  if (const char* file = std::getenv("OSTRAKON_TEST_DIALOGS");
      file && *file && std::filesystem::exists(file)) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    try {
      json::Value answers = json::parse(text.str());
      for (auto& a : answers.items) host.dialog_answers.push_back(std::move(a));
    } catch (const std::exception& e) {
      shell_log()->warn("test: dialog answers unreadable: {}", e.what());
    }
  }
}

void add_probe_frame_hash(std::vector<std::string>& hashes) {
  const Asset* script = find_asset("/probe-child.js");
  std::optional<std::string> text = script ? decompress(*script) : std::nullopt;
  if (!text) return;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text->data()), text->size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  hashes.emplace_back(reinterpret_cast<char*>(b64));
}

bool answer_test_call(const Call& call, BridgeReply& page) {
  // An answer of the size asked for, as a JSON string: the road of large
  // answers without a store to make them.
  if (call.name != "test:answer_of") return false;
  const json::Value args = json::parse(call.args_json);
  const json::Value* bytes = args.find("bytes");
  size_t n = bytes && bytes->type == json::Value::Type::Int && bytes->integer > 0
                 ? static_cast<size_t>(bytes->integer)
                 : 0;
  std::string answer(n + 2, 'x');
  answer.front() = answer.back() = '"';
  page.value(std::move(answer));
  return true;
}

void prepare_test_context(Host& host, WebKitWebContext* context) {
  if (host.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
  }
  // The window tests' HTTPS peer carries a certificate of their own CA for
  // "localhost": that one certificate is trusted for that one host, so a
  // message's remote image can reach it once the user shows images.
  if (const char* pem = std::getenv("OSTRAKON_TEST_TRUST_LOCALHOST_CERT"); pem && *pem) {
    g_autoptr(GError) err = nullptr;
    g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_file(pem, &err);
    if (cert)
      webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
    else
      shell_log()->warn("test: certificate unreadable: {}", err ? err->message : pem);
  }
}

void watch_test_view(Host& host, WebKitWebView* view) {
  if (host.test_hooks) g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &host);
  if (host.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &host);
}

}  // namespace ostrakon::host
