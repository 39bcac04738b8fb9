#include "log/log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <vector>

namespace ostrakon::log {

void init(const std::optional<std::string>& log_file) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (log_file) sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(*log_file));
  auto logger = std::make_shared<spdlog::logger>("ostrakon", sinks.begin(), sinks.end());
  logger->set_pattern(kPattern);
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

}  // namespace ostrakon::log
