// The web view's emitter: events from any thread, batched to the page's
// waiting poll on the main loop.
#include <glib.h>

#include <mutex>
#include <optional>
#include <string>

#include "host/host_state.h"
#include "json/strict.h"

namespace ostrakon::host {

namespace {

// Events waiting for the page beyond this fail their emit.
constexpr size_t kMaxWaitingEvents = 2048;

}  // namespace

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

}  // namespace ostrakon::host
