#include "host/host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/dispatcher.h"
#include "host/assets.h"
#include "host/bridge.h"
#include "json/strict.h"
#include "linux/logging.h"
#include "linux/paths.h"
#include "log/log.h"
#include "notify/pump.h"
#include "secrets_keyring/keyring_secret_store.h"

namespace ostrakon::host {

namespace {

constexpr const char* kScheme = "ostrakon";
constexpr const char* kOrigin = "ostrakon://app";
// Events waiting for the page beyond this fail their emit.
constexpr size_t kMaxWaitingEvents = 2048;

std::shared_ptr<spdlog::logger> shell_log() { return log::target("ostrakon_shell"); }

// The largest call the page may send: a draft with its attachments as
// base64 stays well inside it.
constexpr size_t kMaxCallBytes = 256u << 20;

// Blocks this large are mapped of their own and unmapped when freed; an
// arena's free top past the trim size goes back to the system.
constexpr int kMallocMapBytes = 1 << 20;
constexpr int kMallocTrimBytes = 8 << 20;
constexpr int kMallocArenas = 4;

// Finishes a scheme request with `body` as it is: the bytes are handed to
// WebKit without a copy and freed when it has read them.
void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, const char* policy = nullptr) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  // Assets carry the page's policy; answers are never kept.
  if (policy)
    soup_message_headers_append(headers, "Content-Security-Policy", policy);
  else
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Runs `work` on the main thread, the only one WebKit may be touched from:
// at once when called there, else from the main loop.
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

// One pending answer to a page call: the scheme request it came as, and
// nothing of JavaScriptCore. Touched and released on the main thread only.
class BridgeReply {
 public:
  explicit BridgeReply(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~BridgeReply() { g_object_unref(request_); }
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void value(std::string json) { finish(kStatusValue, "application/json", std::move(json)); }
  void error(std::string text) {
    finish(kStatusError, "text/plain; charset=utf-8", std::move(text));
  }
  void refuse(std::string_view text) {
    finish(kStatusRefused, "text/plain; charset=utf-8", std::string(text));
  }

 private:
  // A request is finished once; WebKit drops what a page that went away
  // no longer reads.
  void finish(int status, const char* type, std::string body) {
    if (done_) return;
    done_ = true;
    finish_request(request_, status, type, std::move(body));
  }
  WebKitURISchemeRequest* request_;
  bool done_ = false;
};

struct Host;

// The emitter over the web view: events queue here and go to the page in
// one batch per main-loop turn, as the answer to the page's waiting poll.
class WebViewEmitter final : public app::Emitter {
 public:
  explicit WebViewEmitter(Host* host) : host_(host) {}
  std::optional<std::string> emit(const std::string& name, const std::string& json) override;
  // Main thread: the JSON array of everything waiting, emptied; none when
  // nothing waits.
  std::optional<std::string> take_batch();

 private:
  static gboolean flush_cb(gpointer data);
  Host* host_;
  std::mutex mutex_;
  std::deque<std::string> waiting_;
  bool scheduled_ = false;
};

struct Host {
  GtkApplication* gtk = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token = new_token();
  std::string start_page = "/index.html";
  std::chrono::steady_clock::time_point launched = std::chrono::steady_clock::now();
  int frames_after_load = 0;
  bool test_hooks = false;
  // Test builds, `--automation`: a WebDriver session drives this window.
  bool automation = false;
  int exit_status = 0;
  std::atomic<bool> quitting{false};
  // Read by the notification pump's thread: the badge belongs to this window.
  std::atomic<bool> window_open{false};
  linux_desktop::Folders folders;
  std::string folders_error;
  std::vector<std::string> start_urls;
  // Test builds: answers the file dialogs give instead of asking, in order.
  std::deque<json::Value> dialog_answers;
  std::unique_ptr<BridgeReply> poll;
  WebViewEmitter emitter{this};
  std::unique_ptr<app::App> app;

  void flush_events() {
    if (!poll) return;
    if (auto batch = emitter.take_batch()) {
      auto p = std::move(poll);
      p->value(std::move(*batch));
    }
  }
};

std::optional<std::string> WebViewEmitter::emit(const std::string& name, const std::string& json) {
  std::string entry =
      "{\"event\":" + json::dump(json::Ordered(name)) + ",\"payload\":" + json + "}";
  std::lock_guard lk(mutex_);
  if (waiting_.size() >= kMaxWaitingEvents)
    return "the interface is not taking events (" + std::to_string(kMaxWaitingEvents) + " waiting)";
  waiting_.push_back(std::move(entry));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add(flush_cb, host_);
  }
  return std::nullopt;
}

std::optional<std::string> WebViewEmitter::take_batch() {
  std::lock_guard lk(mutex_);
  if (waiting_.empty()) return std::nullopt;
  std::string out = "[";
  for (size_t i = 0; i < waiting_.size(); ++i) out += (i ? "," : "") + waiting_[i];
  out += "]";
  waiting_.clear();
  return out;
}

gboolean WebViewEmitter::flush_cb(gpointer data) {
  auto* host = static_cast<Host*>(data);
  {
    std::lock_guard lk(host->emitter.mutex_);
    host->emitter.scheduled_ = false;
  }
  host->flush_events();
  return G_SOURCE_REMOVE;
}

// ---- the page's origin and what it may navigate to ----

bool allowed_navigation(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (u == "about:blank" || u == "about:srcdoc") return true;
  std::string_view origin(kOrigin);
  return u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (allowed_navigation(uri)) return FALSE;
      shell_log()->info("navigation refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      shell_log()->info("new window refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(resp)) return FALSE;
      shell_log()->info("download refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  shell_log()->info("download refused");
  webkit_download_cancel(download);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Copy and editing only: reload, back, open-link and the like navigate
  // the frame away from the interface.
  static const WebKitContextMenuAction kKept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_BOLD,
      WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
      WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool keep = false;
    for (auto k : kKept) keep = keep || k == action;
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return FALSE;
}

// ---- the asset scheme ----

// The hashes of the scripts sandboxed frames may run inline: the
// interface's message frame, and in test builds the probe frame's script,
// admitted the same way.
const std::vector<std::string>& frame_script_hashes() {
  static const std::vector<std::string> hashes = [] {
    std::vector<std::string> out;
    if (!interface_frame_hash().empty()) out.emplace_back(interface_frame_hash());
#ifdef OSTRAKON_TEST_HOOKS
    const Asset* script = find_asset("/probe-child.js");
    std::optional<std::string> text = script ? decompress(*script) : std::nullopt;
    if (text) {
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(text->data()), text->size(), digest);
      unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
      EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
      out.emplace_back(reinterpret_cast<char*>(b64));
    }
#endif
    return out;
  }();
  return hashes;
}

void on_bridge_request(Host* host, WebKitURISchemeRequest* request);

void on_scheme_request(WebKitURISchemeRequest* request, gpointer host_data) {
  auto* host = static_cast<Host*>(host_data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool ours = uri && g_uri_get_host(uri) && std::strcmp(g_uri_get_host(uri), "app") == 0;
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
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
    GError* err =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  finish_request(request, 200, std::string(asset->mime).c_str(), std::move(*bytes),
                 content_security_policy(frame_script_hashes()).c_str());
}

// ---- the bridge ----

std::string opener_open_url(const std::string& args_json) {
  json::Value args = json::parse(args_json);
  const json::Value* url = args.find("url");
  if (!url || url->type != json::Value::Type::String)
    throw std::runtime_error("opener: missing url");
  GUri* uri = g_uri_parse(url->text.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool ok = false;
  if (uri) {
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    ok = ((scheme == "http" || scheme == "https") && host && *host) || scheme == "mailto";
    g_uri_unref(uri);
  }
  if (!ok) throw std::runtime_error("opener: URL not allowed: " + url->text);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url->text.c_str(), nullptr, &err)) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    throw std::runtime_error("opener: " + why);
  }
  return "null";
}

std::string urls_json(const std::vector<std::string>& urls) {
  json::Ordered list = json::Ordered::array();
  for (const auto& u : urls) list.push_back(u);
  return json::dump(list);
}

// ---- the file dialogs ----

// The dialog's options: the page sends them as {options: {...}} or bare.
struct DialogOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::string default_path;
};

DialogOptions dialog_options(const std::string& args_json) {
  json::Value args = json::parse(args_json);
  const json::Value* o = args.find("options");
  if (!o || o->type != json::Value::Type::Object) o = &args;
  DialogOptions out;
  auto flag = [&](const char* key) {
    const json::Value* v = o->find(key);
    return v && v->type == json::Value::Type::Bool && v->boolean;
  };
  auto text = [&](const char* key) {
    const json::Value* v = o->find(key);
    return v && v->type == json::Value::Type::String ? v->text : std::string();
  };
  out.multiple = flag("multiple");
  out.directory = flag("directory");
  out.title = text("title");
  out.default_path = text("defaultPath");
  return out;
}

std::string json_text(const json::Value& v) {
  switch (v.type) {
    case json::Value::Type::String:
      return json::dump(json::Ordered(v.text));
    case json::Value::Type::Array: {
      json::Ordered list = json::Ordered::array();
      for (const auto& item : v.items)
        if (item.type == json::Value::Type::String) list.push_back(item.text);
      return json::dump(list);
    }
    default:
      return "null";
  }
}

struct DialogCall {
  std::unique_ptr<BridgeReply> page;
  bool multiple = false;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json::Ordered list = json::Ordered::array();
    for (GSList* l = files; l; l = l->next) list.push_back(static_cast<char*>(l->data));
    g_slist_free_full(files, g_free);
    if (!list.empty()) answer = call->multiple ? json::dump(list) : json::dump(list[0]);
  }
  call->page->value(std::move(answer));
  g_object_unref(dialog);
}

// plugin:dialog|open and plugin:dialog|save: null when cancelled, else the
// path (or, for a multiple open, the list of paths).
void run_file_dialog(Host* host, std::unique_ptr<BridgeReply> page, bool save,
                     const std::string& args_json) {
  DialogOptions options = dialog_options(args_json);
  if (host->test_hooks && !host->dialog_answers.empty()) {
    json::Value answer = std::move(host->dialog_answers.front());
    host->dialog_answers.pop_front();
    page->value(json_text(answer));
    return;
  }
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                  GTK_WINDOW(host->window), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, !save && options.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    std::filesystem::path p(options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      if (p.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  auto* call = new DialogCall{std::move(page), !save && options.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// WebKit's own file chooser (an <input type=file>): in test builds the
// queued answers pick the files; otherwise WebKit asks the user.
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!host->test_hooks || host->dialog_answers.empty()) return FALSE;
  json::Value answer = std::move(host->dialog_answers.front());
  host->dialog_answers.pop_front();
  std::vector<std::string> paths;
  if (answer.type == json::Value::Type::String) paths.push_back(answer.text);
  for (const auto& item : answer.items)
    if (item.type == json::Value::Type::String) paths.push_back(item.text);
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<const char*> list;
  for (const auto& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
  return TRUE;
}

// The body of a bridge request, read whole: WebKit hands it over in
// memory. None when it is larger than a call may be.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return out;
  char chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxCallBytes) {
      g_object_unref(stream);
      return std::nullopt;
    }
    out.append(chunk, static_cast<size_t>(n));
  }
  g_object_unref(stream);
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
#ifdef OSTRAKON_TEST_HOOKS
  // An answer of the size asked for, as a JSON string: the road of large
  // answers without a store to make them.
  if (call.name == "test:answer_of") {
    const json::Value args = json::parse(call.args_json);
    const json::Value* bytes = args.find("bytes");
    size_t n = bytes && bytes->type == json::Value::Type::Int && bytes->integer > 0
                   ? static_cast<size_t>(bytes->integer)
                   : 0;
    std::string answer(n + 2, 'x');
    answer.front() = answer.back() = '"';
    page->value(std::move(answer));
    return;
  }
#endif
  try {
    if (call.name == "plugin:opener|open_url") {
      page->value(opener_open_url(call.args_json));
      return;
    }
    if (call.name == "plugin:dialog|open" || call.name == "plugin:dialog|save") {
      run_file_dialog(host, std::move(page), call.name == "plugin:dialog|save", call.args_json);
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

// ---- the window and set-up ----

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

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  shell_log()->info("test: page title: {}", title ? title : "");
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

#ifdef OSTRAKON_TEST_HOOKS
// A WebDriver session asks for a browsing context: it gets the window the
// application already shows, never a second one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  shell_log()->info("test: automation session attached to the window");
  return host->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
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
#endif

void build_window(Host* host) {
  const auto& f = host->folders;
  std::string webdata = (f.data / "webkit").string();
  std::string webcache = f.cache.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webdata.c_str(), "base-cache-directory", webcache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
#ifdef OSTRAKON_TEST_HOOKS
  if (host->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), host);
  }
  // The window tests' HTTPS peer carries a certificate of their own CA for
  // "localhost": that one certificate is trusted for that one host, so a
  // message's remote image can reach it once the user shows images.
  if (const char* pem = std::getenv("OSTRAKON_TEST_TRUST_LOCALHOST_CERT"); pem && *pem) {
    GError* err = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(pem, &err);
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
      g_object_unref(cert);
    } else {
      shell_log()->warn("test: certificate unreadable: {}", err ? err->message : pem);
      g_clear_error(&err);
    }
  }
#endif

  // The page reaches the host only through its own scheme: no script
  // message handler is registered, so no frame has one to post to.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(host->token, std::string(kOrigin) + std::string(kBridgePath));
  const char* allow[] = {"ostrakon://app/*", nullptr};
  WebKitUserScript* user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);

  // A session only takes a view made for automation (a construct-time
  // property); only test builds ever set it.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", host->automation, nullptr));
  g_object_unref(context);
  g_object_unref(content);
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
  if (host->test_hooks) {
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), host);
  }
#ifdef OSTRAKON_TEST_HOOKS
  if (host->automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), host);
#endif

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
    char* uri = g_file_get_uri(files[i]);
    if (uri && g_ascii_strncasecmp(uri, "mailto:", 7) == 0) urls.emplace_back(uri);
    g_free(uri);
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

}  // namespace

void fatal_start(GtkApplication* app, const std::string& message) {
  shell_log()->error("startup: {}", message);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "ostrakon не может запуститься");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (app) {
    auto* host = static_cast<Host*>(g_object_get_data(G_OBJECT(app), "ostrakon-host"));
    if (host) host->exit_status = 1;
    g_application_quit(G_APPLICATION(app));
  }
}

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
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
#ifdef OSTRAKON_TEST_HOOKS
    host->test_hooks = true;
    if (a.substr(0, 13) == "--start-page=") {
      host->start_page = std::string(a.substr(13));
      continue;
    }
    if (a == "--automation") {
      host->automation = true;
      continue;
    }
#endif
    (void)a;
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
#ifdef OSTRAKON_TEST_HOOKS
  // The window tests hand a frame the real token, to show that even then
  // it cannot call.
  if (const char* token = std::getenv("OSTRAKON_TEST_BRIDGE_TOKEN");
      token && std::strlen(token) == host->token.size())
    host->token = token;
  if (const char* file = std::getenv("OSTRAKON_TEST_DIALOGS");
      file && *file && std::filesystem::exists(file)) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    try {
      json::Value answers = json::parse(text.str());
      for (auto& a : answers.items) host->dialog_answers.push_back(std::move(a));
    } catch (const std::exception& e) {
      shell_log()->warn("test: dialog answers unreadable: {}", e.what());
    }
  }
#endif

  // GTK would otherwise end the process itself, unlogged.
  if (!gtk_init_check(nullptr, nullptr)) {
    shell_log()->error("error while running ostrakon: {}", "cannot open the display");
    return 1;
  }
  GtkApplication* gtk = gtk_application_new(linux_desktop::kAppId, G_APPLICATION_HANDLES_OPEN);
  host->gtk = gtk;
  g_object_set_data(G_OBJECT(gtk), "ostrakon-host", host.get());
  g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), host.get());
  g_signal_connect(gtk, "open", G_CALLBACK(on_open), host.get());
  g_signal_connect(gtk, "shutdown", G_CALLBACK(on_shutdown), host.get());
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_quit_signal, host.get()),
                            g_unix_signal_add(SIGINT, on_quit_signal, host.get()),
                            g_unix_signal_add(SIGHUP, on_quit_signal, host.get())};
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, &error)) {
    shell_log()->error("error while running ostrakon: {}",
                       error ? error->message : "the application id cannot be registered");
    if (error) g_error_free(error);
    g_object_unref(gtk);
    return 1;
  }
  int status =
      g_application_run(G_APPLICATION(gtk), static_cast<int>(args.size()) - 1, args.data());
  for (guint id : signal_sources) g_source_remove(id);
  host->quitting = true;
  // Calls still running finish on the pool before the engine closes.
  host->app.reset();
  host->poll.reset();
  g_object_unref(gtk);
  if (status != 0) return status;
  return host->exit_status;
}

}  // namespace ostrakon::host
