#include "linux/logging.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include "log/log.h"

namespace ostrakon::linux_desktop {

void init_logging(const std::filesystem::path& file) {
  log::init();
  auto sink = log::shared_sink();
  try {
    auto rotating = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        file.string(), kLogFileBytes, kLogFiles);
    sink->add_sink(rotating);
  } catch (const spdlog::spdlog_ex& e) {
    log::target("ostrakon_shell")->warn("log file {} not opened: {}", file.string(), e.what());
  }
  sink->set_pattern(log_line_format);
}

}  // namespace ostrakon::linux_desktop
