#include "host/scheme.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "host/assets.h"
#include "host/bridge.h"
#include "host/dialogs.h"
#include "host/host_state.h"
#include "host/test_hooks.h"
#include "json/strict.h"

namespace ostrakon::host {

namespace {

// The largest call the page may send: a draft with its attachments as
// base64 stays well inside it.
constexpr size_t kMaxCallBytes = 256u << 20;

// The hashes of the scripts sandboxed frames may run inline: the
// interface's message frame, and in test builds the probe frame's script,
// admitted the same way.
const std::vector<std::string>& frame_script_hashes() {
  static const std::vector<std::string> hashes = [] {
    std::vector<std::string> out;
    if (!interface_frame_hash().empty()) out.emplace_back(interface_frame_hash());
    add_probe_frame_hash(out);
    return out;
  }();
  return hashes;
}

std::string opener_open_url(const std::string& args_json) {
  json::Value args = json::parse(args_json);
  const json::Value* url = args.find("url");
  if (!url || url->type != json::Value::Type::String)
    throw std::runtime_error("opener: missing url");
  bool ok = false;
  g_autoptr(GUri) uri = g_uri_parse(url->text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri) {
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    ok = ((scheme == "http" || scheme == "https") && host && *host) || scheme == "mailto";
  }
  if (!ok) throw std::runtime_error("opener: URL not allowed: " + url->text);
  g_autoptr(GError) err = nullptr;
  if (!g_app_info_launch_default_for_uri(url->text.c_str(), nullptr, &err)) {
    std::string why = err ? err->message : "unknown error";
    throw std::runtime_error("opener: " + why);
  }
  return "null";
}

// The body of a bridge request, read whole: WebKit hands it over in
// memory. None when it is larger than a call may be.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  std::string out;
  g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return out;
  char chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxCallBytes) return std::nullopt;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!v) return std::nullopt;
  return std::string_view(v);
}

// One call from the page: judged before anything of it runs, then answered
// on the main thread when the command is done.
void on_bridge_request(Host* host, WebKitURISchemeRequest* request) {
  auto page = std::make_unique<BridgeReply>(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const BridgeRequest seen{method ? method : "",
                           header(headers, "Origin"),
                           header(headers, std::string(kTokenHeader).c_str()),
                           {}};
  // The token and origin first, so that nothing of a refused request is
  // read, run or logged.
  if (webkit_uri_scheme_request_get_web_view(request) != host->view ||
      !from_page(seen, host->token, kOrigin)) {
    shell_log()->warn("bridge: refused a call not from the page with its launch token");
    page->refuse(kRefused);
    return;
  }
  std::optional<std::string> body = request_body(request);
  if (!body) {
    page->error("bridge: the call is larger than " + std::to_string(kMaxCallBytes >> 20) + " MB");
    return;
  }
  std::optional<Call> found = read_call(*body);
  if (!found) {
    page->error(std::string(kNotACall));
    return;
  }
  Call& call = *found;
  if (host->quitting || !host->app) {
    page->error("the application is shutting down");
    return;
  }
  if (call.name == kEventPoll) {
    if (host->poll) host->poll->value("[]");
    host->poll = std::move(page);
    host->flush_events();
    return;
  }
  if (answer_test_call(call, *page)) return;
  try {
    if (call.name == "plugin:opener|open_url") {
      page->value(opener_open_url(call.args_json));
      return;
    }
    if (call.name == "plugin:dialog|open" || call.name == "plugin:dialog|save") {
      // Read before the answer is handed over: arguments that are not JSON
      // are answered below.
      const DialogOptions options = dialog_options(call.args_json);
      run_file_dialog(host, std::move(page), call.name == "plugin:dialog|save", options);
      return;
    }
    if (call.name == "plugin:deep-link|get_current") {
      page->value(host->start_urls.empty() ? "null" : urls_json(host->start_urls));
      return;
    }
  } catch (const std::exception& e) {
    page->error(e.what());
    return;
  }
  // The answer's callback and its copies live on in the command layer's
  // worker threads; whichever drops the last reference, the request is
  // released on the main thread.
  std::shared_ptr<BridgeReply> shared(
      page.release(), [](BridgeReply* reply) { on_main_thread([reply] { delete reply; }); });
  commands::invoke_handler(
      host->app->commands(), call.name, call.args_json,
      [shared, name = call.name, test_hooks = host->test_hooks](commands::CommandReply answer) {
        // Test builds: which command answered with an error (its name only),
        // for the window tests to count.
        if (test_hooks && !answer.ok) shell_log()->info("test: error answer to {}", name);
        on_main_thread([shared, answer = std::move(answer)]() mutable {
          if (answer.ok)
            shared->value(std::move(answer.body));
          else
            shared->error(std::move(answer.body));
        });
      });
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, const char* policy) {
  auto* owned = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Handed to the response, which keeps it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  // Assets carry the page's policy; answers are never kept.
  if (policy)
    soup_message_headers_append(headers, "Content-Security-Policy", policy);
  else
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_main_thread(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer host_data) {
  auto* host = static_cast<Host*>(host_data);
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool ours = uri && g_uri_get_host(uri) && std::strcmp(g_uri_get_host(uri), "app") == 0;
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (ours && path == kBridgePath) {
    on_bridge_request(host, request);
    return;
  }
  // Test builds: each request the page's frames make of the table, for the
  // window tests to read back from the log.
  if (host->test_hooks)
    shell_log()->info("test: resource {}", webkit_uri_scheme_request_get_uri(request));
  const Asset* asset = ours ? lookup_asset(path.empty() ? "/" : path) : nullptr;
  std::optional<std::string> bytes = asset ? decompress(*asset) : std::nullopt;
  if (!bytes) {
    g_autoptr(GError) err =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    return;
  }
  finish_request(request, 200, std::string(asset->mime).c_str(), std::move(*bytes),
                 content_security_policy(frame_script_hashes()).c_str());
}

std::string urls_json(const std::vector<std::string>& urls) {
  json::Ordered list = json::Ordered::array();
  for (const auto& u : urls) list.push_back(u);
  return json::dump(list);
}

}  // namespace ostrakon::host
