/*
 * Adds a rotating file to the log's shared sink, so that records sent there also reach the disk,
 * flushed one by one.
 */
#include "linux/logging.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "log/log.h"

namespace ostrakon::linux_desktop {

namespace {

// The rotating file, flushed after every record: the last lines before a
// crash or a kill are the ones that matter.
class FlushingRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FlushingRotatingSink(const std::string& path, size_t bytes, size_t files)
      : file_(path, bytes, files) {}

 protected:
  // base_sink calls this with its mutex held, which is why the inner file sink can be the
  // single-threaded kind.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    file_.log(msg);
    file_.flush();
  }
  void flush_() override { file_.flush(); }
  // The inner sink formats the lines, so a pattern kept only in the base class would have no
  // effect.
  void set_pattern_(const std::string& pattern) override { file_.set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> f) override {
    file_.set_formatter(std::move(f));
  }

 private:
  spdlog::sinks::rotating_file_sink_st file_;
};

}  // namespace

void init_logging(const std::filesystem::path& file) {
  log::init();
  auto sink = log::shared_sink();
  try {
    auto rotating = std::make_shared<FlushingRotatingSink>(file.string(), kLogFileBytes, kLogFiles);
    sink->add_sink(rotating);
  } catch (const spdlog::spdlog_ex& e) {
    log::target("ostrakon_shell")->warn("log file {} not opened: {}", file.string(), e.what());
  }
  // Set last, so that the pattern can reach the file just added.
  sink->set_pattern(log_line_format);
}

}  // namespace ostrakon::linux_desktop
