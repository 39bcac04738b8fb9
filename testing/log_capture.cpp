/*
 * Hooks an in-memory sink into the shared log sink and swaps the default logger for one that
 * writes there too. The readers work on copies of the records, so logging can go on meanwhile.
 */
#include "testing/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "log/log.h"

namespace ostrakon::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> take_copy() {
    // The base class holds this same mutex while it calls sink_it_, which therefore must not lock
    // it again.
    std::lock_guard lk(mutex_);
    return records_;
  }
  void clear_records() {
    std::lock_guard lk(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message only views its text for the length of the call, so the strings are copied.
    records_.push_back(Record{msg.level,
                              std::string(msg.logger_name.begin(), msg.logger_name.end()),
                              std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>()), previous_default_(spdlog::default_logger()) {
  log::shared_sink()->add_sink(sink_);
  auto routed = std::make_shared<spdlog::logger>("ostrakon", log::shared_sink());
  // Debug and trace messages from the default logger are not captured.
  routed->set_level(spdlog::level::info);
  spdlog::set_default_logger(routed);
}

LogCapture::~LogCapture() {
  // Undoes the constructor in reverse order.
  spdlog::set_default_logger(previous_default_);
  log::shared_sink()->remove_sink(sink_);
}

std::vector<LogCapture::Record> LogCapture::records() const { return sink_->take_copy(); }

std::vector<std::string> LogCapture::messages(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  for (auto& r : records()) {
    if (r.level == level) out.push_back(std::move(r.message));
  }
  return out;
}

size_t LogCapture::count(std::string_view text) const {
  size_t n = 0;
  for (const auto& r : records()) n += r.message.find(text) != std::string::npos;
  return n;
}

void LogCapture::clear() { sink_->clear_records(); }

}  // namespace ostrakon::testing
