// What the window's parts share: the one Host of the process (its GTK
// objects, the launch token, the page's waiting poll, the emitter and the
// engine), the pending answer to one page call, and the scheme's reply.
// Touched on the main thread unless a member says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/emitter.h"
#include "host/bridge.h"
#include "host/glib_owned.h"
#include "json/strict.h"
#include "linux/paths.h"
#include "log/log.h"

namespace ostrakon::host {

inline constexpr const char* kScheme = "ostrakon";
inline constexpr const char* kOrigin = "ostrakon://app";

inline std::shared_ptr<spdlog::logger> shell_log() { return log::target("ostrakon_shell"); }

// Finishes a scheme request with `body` as it is: the bytes are handed to
// WebKit without a copy and freed when it has read them.
void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, const char* policy = nullptr);

// Runs `work` on the main thread, the only one WebKit may be touched from:
// at once when called there, else from the main loop.
void on_main_thread(std::function<void()> work);

// One pending answer to a page call: the scheme request it came as, and
// nothing of JavaScriptCore. Touched and released on the main thread only.
class BridgeReply {
 public:
  explicit BridgeReply(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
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
    finish_request(request_.get(), status, type, std::move(body));
  }
  GObjectRef<WebKitURISchemeRequest> request_;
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

}  // namespace ostrakon::host
