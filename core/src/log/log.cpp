#include "log/log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <mutex>
#include <vector>

namespace ostrakon::log {

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;
  // What init() installed (standard output before it ran); other sinks of
  // `sink`, such as a test's capture, are left alone.
  std::vector<spdlog::sink_ptr> outputs;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> targets;
};

std::shared_ptr<spdlog::logger> make_logger(const std::string& name,
                                            const std::shared_ptr<spdlog::sinks::dist_sink_mt>& s) {
  auto logger = std::make_shared<spdlog::logger>(name, s);
  logger->set_level(spdlog::level::info);
  return logger;
}

// Built on first use; until init() runs, records go to standard output. The
// default logger is left alone here: only init() (and a test's capture)
// replaces it. Never destroyed, so loggers stay usable during exit.
State& state() {
  static State* s = [] {
    auto* st = new State;
    st->sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern(kPattern);
    st->outputs.push_back(out);
    st->sink->add_sink(out);
    return st;
  }();
  return *s;
}

}  // namespace

void init(const std::optional<std::string>& log_file) {
  auto& st = state();
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (log_file) sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(*log_file));
  for (auto& s : sinks) s->set_pattern(kPattern);
  std::lock_guard lk(st.mutex);
  for (auto& old : st.outputs) st.sink->remove_sink(old);
  st.outputs = sinks;
  for (auto& s : sinks) st.sink->add_sink(s);
  spdlog::set_default_logger(make_logger("ostrakon", st.sink));
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  auto& st = state();
  std::lock_guard lk(st.mutex);
  auto it = st.targets.find(name);
  if (it != st.targets.end()) return it->second;
  auto logger = make_logger(std::string(name), st.sink);
  st.targets.emplace(std::string(name), logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() { return state().sink; }

}  // namespace ostrakon::log
