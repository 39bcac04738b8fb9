// Collects the log records every logger writes while it lives (the module
// targets and the default logger, which it routes through the shared sink
// meanwhile), so a test can check a warning's exact text and its target.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace ostrakon::testing {

class LogCapture {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string target;  // the logger's name
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  // The messages at `level`, in order.
  std::vector<std::string> messages(spdlog::level::level_enum level) const;
  // How many messages contain `text`.
  size_t count(std::string_view text) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_default_;
};

}  // namespace ostrakon::testing
