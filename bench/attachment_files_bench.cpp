// The attachment file and network commands at their sizes: a 50 MiB file
// read into its JSON answer (beside coreutils base64 of the same file), one
// update check and one 5 × 10 MiB feedback report against the loopback
// HTTPS server.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "commands/feedback.h"
#include "export/attachment_read.h"
#include "testing/https_fixture.h"
#include "text/base64.h"
#include "update/update.h"

namespace {

using namespace ostrakon;
using namespace std::chrono_literals;

std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

struct BigFile {
  testing::TempDir dir;
  std::filesystem::path path = dir / "big.bin";
  BigFile() { testing::write_file(path, random_bytes(exporting::kMaxAttachmentBytes)); }
};

void BM_read_attachment_50MiB(benchmark::State& state) {
  BigFile f;
  for (auto _ : state) {
    auto json = exporting::to_json_text(exporting::read_attachment(f.path));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_read_attachment_50MiB)->Unit(benchmark::kMillisecond);

void BM_coreutils_base64_50MiB(benchmark::State& state) {
  BigFile f;
  const std::string cmd = "base64 -w0 '" + f.path.string() + "'";
  std::string buf(1 << 20, '\0');
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("no base64");
      break;
    }
    size_t total = 0;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) total += n;
    ::pclose(p);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_coreutils_base64_50MiB)->Unit(benchmark::kMillisecond);

void BM_check_update_loopback(benchmark::State& state) {
  testing::HttpsPeer peer;
  peer.server.set_route("/version.json", {200, R"({"version":"0.4.0","url":"u"})", 0ms, {}});
  update::UpdateConfig c;
  c.base = peer.server.base();
  c.ca_file = peer.certs.ca_cert;
  for (auto _ : state) benchmark::DoNotOptimize(update::check(c));
}
BENCHMARK(BM_check_update_loopback)->Unit(benchmark::kMillisecond);

void BM_submit_feedback_5x10MiB(benchmark::State& state) {
  testing::HttpsPeer peer;
  peer.server.set_route("/api/v1/feedback", {200, "", 0ms, {}});
  commands::FeedbackConfig c;
  c.base = peer.server.base();
  c.client_id = "fbk_id_" + std::string(24, '0');
  c.client_key = "fbk_key" + std::string(48, '1');
  c.ca_file = peer.certs.ca_cert;
  const std::string b64 = text::base64_encode(random_bytes(commands::kMaxFeedbackImageBytes));
  std::vector<commands::FeedbackImage> images(5, {"shot.png", "image/png", b64});
  for (auto _ : state) {
    if (auto e = commands::submit_feedback(c, "bug", "text", std::nullopt, images)) {
      state.SkipWithError(e->c_str());
      break;
    }
  }
}
BENCHMARK(BM_submit_feedback_5x10MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
