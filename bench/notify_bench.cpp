// The desktop side of a badge refresh and of a new-mail notification: one
// launcher signal on a private session bus, one Notify call answered by
// python-dbusmock.
#include <benchmark/benchmark.h>

#include "notify/badge.h"
#include "notify/notifier.h"
#include "testing/session_bus.h"

namespace {

void BM_set_app_badge(benchmark::State& state) {
  ostrakon::testing::session_bus();
  int64_t n = 0;
  for (auto _ : state) {
    if (ostrakon::notify::set_app_badge(++n)) state.SkipWithError("badge not sent");
  }
}
BENCHMARK(BM_set_app_badge)->Unit(benchmark::kMicrosecond);

void BM_notify_show(benchmark::State& state) {
  ostrakon::testing::session_bus();
  ostrakon::testing::NotificationServer server;
  ostrakon::notify::Notifier notifier;
  for (auto _ : state) {
    if (notifier.show("Работа", "1 новое письмо", false)) state.SkipWithError("not shown");
  }
}
BENCHMARK(BM_notify_show)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
