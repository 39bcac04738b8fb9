// The desktop window under Xvfb on a private session bus: launch to the
// page shown, bridge round trips timed from inside the page (an immediate
// answer and a pool task), and the idle memory of the window with its web
// processes next to a bare WebKitGTK window's. Needs a test-hooks build of
// the window (its timing page); `make bench` builds one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/strict.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/window_process.h"

#ifndef OSTRAKON_BINARY
#define OSTRAKON_BINARY "ostrakon-window-not-built"
#define BARE_WINDOW_BINARY "bare-window-not-built"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ostrakon::testing::AppProcess;

constexpr const char* kShown = "[ostrakon_shell] startup: page shown ";

std::vector<std::string> environment(const fs::path& home) {
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_STATE_HOME=" + (home / "state").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
          "DISPLAY=" + ostrakon::testing::xserver().display(),
          "DBUS_SESSION_BUS_ADDRESS=" + ostrakon::testing::session_bus().address(),
          std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
          "NO_AT_BRIDGE=1",
          "LANG=C.UTF-8",
          "GTK_A11Y=none",
          "LIBGL_ALWAYS_SOFTWARE=1"};
}

// One home for every launch: after the first, each start finds its store
// and web storage as a user's second start does.
const fs::path& home() {
  static ostrakon::testing::TempDir dir;
  return dir.path();
}

std::vector<std::string> window_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {OSTRAKON_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from spawning `argv` to `shown` in its output, seen by
// polling (to within a few milliseconds): the bare window logs no time of
// its own.
std::optional<double> wall_to_shown(const std::vector<std::string>& argv,
                                    const std::string& shown) {
  auto start = std::chrono::steady_clock::now();
  AppProcess app(argv, environment(home()));
  if (!app.wait_for(shown, 60s)) return std::nullopt;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  app.quit();
  return ms.count();
}

// The window's milliseconds from launch to the page shown, as it logs them.
std::optional<double> launch_to_shown(std::string* error) {
  AppProcess app(window_argv({}), environment(home()));
  auto shown = app.wait_for(kShown, 60s);
  if (!shown) {
    *error = "the page was never shown: " + app.output();
    return std::nullopt;
  }
  if (app.quit() != 0) {
    *error = "the window did not quit cleanly: " + app.output();
    return std::nullopt;
  }
  return std::stod(*shown);
}

void BM_StartToFirstPaint(benchmark::State& state) {
  std::string error;
  // The first start makes the store and the web storage; not timed.
  if (!launch_to_shown(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> took;
  for (auto _ : state) {
    auto ms = launch_to_shown(&error);
    if (!ms) {
      state.SkipWithError(error.c_str());
      return;
    }
    took.push_back(*ms);
    state.SetIterationTime(*ms / 1000);
  }
  state.counters["median_ms"] = median(took);
  state.counters["target_ms"] = 1000;
  // The same machine's floor: a bare WebKitGTK window's launch to its page
  // shown, beside the window's own, both timed from outside.
  std::vector<double> bare, wall;
  for (int i = 0; i < 5; ++i) {
    if (auto ms = wall_to_shown({BARE_WINDOW_BINARY}, "bare: page shown")) bare.push_back(*ms);
    if (auto ms = wall_to_shown(window_argv({}), kShown)) wall.push_back(*ms);
  }
  state.counters["bare_wall_median_ms"] = median(bare);
  state.counters["wall_median_ms"] = median(wall);
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// The timing page's per-call milliseconds for `command`.
void bridge_round_trip(benchmark::State& state, const std::string& command, double target_ms) {
  constexpr int kSamples = 50;
  AppProcess app(window_argv({"--start-page=/probe-bench.html?samples=" + std::to_string(kSamples) +
                              "&run=10&command=" + command}),
                 environment(home()));
  auto title = app.wait_for("test: page title: bench ", 120s);
  if (!title) {
    std::string error = "no timings from the page (a test-hooks build?): " + app.output();
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> took;
  try {
    auto report = ostrakon::json::parse(*title);
    if (const auto* list = report.find(command))
      for (const auto& v : list->items)
        took.push_back(v.type == ostrakon::json::Value::Type::Float
                           ? v.number
                           : static_cast<double>(v.integer));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (took.size() != kSamples) {
    state.SkipWithError(("unreadable timings: " + *title).c_str());
    return;
  }
  app.quit();
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(took[i++ % took.size()] / 1000);
  state.counters["p50_ms"] = median(took);
  state.counters["target_ms"] = target_ms;
}

void BM_BridgeRoundTripP50(benchmark::State& state) { bridge_round_trip(state, "app_version", 2); }
BENCHMARK(BM_BridgeRoundTripP50)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_BridgeTaskRoundTripP50(benchmark::State& state) {
  bridge_round_trip(state, "get_settings", 3);
}
BENCHMARK(BM_BridgeTaskRoundTripP50)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// What a window's process group (itself and the web processes it started)
// holds once its page is shown and it has idled a while: PSS in MiB, in
// all and by process name.
struct Footprint {
  double total_mib = 0;
  std::map<std::string, double> by_name;
};

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::optional<Footprint> idle_footprint(const std::vector<std::string>& argv,
                                        const std::string& shown, std::string* error) {
  AppProcess app(argv, environment(home()));
  if (!app.wait_for(shown, 60s)) {
    *error = "the page was never shown: " + app.output();
    return std::nullopt;
  }
  std::this_thread::sleep_for(5s);
  Footprint out;
  for (pid_t pid : ostrakon::testing::processes_in_group(app.pid())) {
    double mib = ostrakon::testing::pss_kib(pid) / 1024.0;
    out.total_mib += mib;
    out.by_name[pid == app.pid() ? "window" : process_name(pid)] += mib;
  }
  app.quit();
  return out;
}

void BM_IdlePss(benchmark::State& state) {
  std::string error;
  std::vector<double> window, bare;
  std::map<std::string, std::vector<double>> window_parts, bare_parts;
  for (auto _ : state) {
    auto w = idle_footprint(window_argv({}), kShown, &error);
    auto b = w ? idle_footprint({BARE_WINDOW_BINARY}, "bare: page shown", &error) : std::nullopt;
    if (!w || !b) {
      state.SkipWithError(error.c_str());
      return;
    }
    window.push_back(w->total_mib);
    bare.push_back(b->total_mib);
    for (const auto& [name, mib] : w->by_name) window_parts[name].push_back(mib);
    for (const auto& [name, mib] : b->by_name) bare_parts[name].push_back(mib);
  }
  state.counters["pss_mib"] = median(window);
  state.counters["bare_pss_mib"] = median(bare);
  state.counters["over_bare_mib"] = median(window) - median(bare);
  state.counters["target_over_bare_mib"] = 50;
  for (const auto& [name, values] : window_parts) state.counters[name + "_mib"] = median(values);
  for (const auto& [name, values] : bare_parts)
    state.counters["bare_" + name + "_mib"] = median(values);
}
BENCHMARK(BM_IdlePss)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
