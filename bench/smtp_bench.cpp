// The DATA payload builder on message sizes the outbox meets: a short text
// mail and a large attachment mail in base64 lines.
#include <benchmark/benchmark.h>

#include <string>

#include "smtp/pinned.h"

namespace {

std::string message(size_t bytes) {
  std::string m = "From: a@example.test\r\nTo: b@example.test\r\nSubject: x\r\n\r\n";
  const std::string line = std::string(76, 'Q') + "\r\n";
  while (m.size() < bytes) m += line;
  m += ".\r\n";  // one line that must be stuffed
  return m;
}

void BM_PrepareData(benchmark::State& state) {
  const std::string raw = message(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string payload = ostrakon::smtp::pinned::prepare_data(raw);
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_PrepareData)->Arg(4 << 10)->Arg(25 << 20);

}  // namespace

BENCHMARK_MAIN();
