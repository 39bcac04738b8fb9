// Avatar processing of large uploads, and keychain reads and writes against
// a real gnome-keyring on a private session bus.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <memory>
#include <string>

#include "accounts/avatar.h"
#include "secrets_keyring/keyring_secret_store.h"
#include "testing/session_bus.h"

namespace {

using ostrakon::accounts::make_avatar_png;

std::string encode(bool jpeg, int width, int height) {
  VipsImage *xyz = nullptr, *mean = nullptr, *grey = nullptr, *rgb = nullptr;
  vips_xyz(&xyz, width, height, nullptr);
  vips_bandmean(xyz, &mean, nullptr);
  vips_cast(mean, &grey, VIPS_FORMAT_UCHAR, nullptr);
  VipsImage* bands[3] = {grey, grey, grey};
  vips_bandjoin(bands, &rgb, 3, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  if (jpeg) {
    vips_jpegsave_buffer(rgb, &buf, &len, "Q", 85, nullptr);
  } else {
    vips_pngsave_buffer(rgb, &buf, &len, nullptr);
  }
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  for (auto* p : {xyz, mean, grey, rgb}) g_object_unref(p);
  return out;
}

// A camera photo: 4000 × 3000 JPEG.
void BM_avatar_jpeg_4000x3000(benchmark::State& state) {
  static const std::string jpeg = encode(true, 4000, 3000);
  for (auto _ : state) benchmark::DoNotOptimize(make_avatar_png(jpeg));
  state.counters["input_kib"] = static_cast<double>(jpeg.size()) / 1024;
}
BENCHMARK(BM_avatar_jpeg_4000x3000)->Unit(benchmark::kMillisecond);

// The largest width accepted: 8192 × 4096 RGB PNG (96 MiB of pixels).
void BM_avatar_png_8192x4096(benchmark::State& state) {
  static const std::string png = encode(false, 8192, 4096);
  for (auto _ : state) benchmark::DoNotOptimize(make_avatar_png(png));
  state.counters["input_kib"] = static_cast<double>(png.size()) / 1024;
}
BENCHMARK(BM_avatar_png_8192x4096)->Unit(benchmark::kMillisecond);

ostrakon::testing::GnomeKeyring& keyring() {
  ostrakon::testing::session_bus();
  static ostrakon::testing::GnomeKeyring k;
  return k;
}

void BM_keyring_get(benchmark::State& state) {
  keyring();
  ostrakon::secrets_keyring::KeyringSecretStore store;
  store.set("ostrakon://bench-get", "correct horse battery staple");
  for (auto _ : state) benchmark::DoNotOptimize(store.get("ostrakon://bench-get"));
}
BENCHMARK(BM_keyring_get)->Unit(benchmark::kMillisecond);

void BM_keyring_set(benchmark::State& state) {
  keyring();
  ostrakon::secrets_keyring::KeyringSecretStore store;
  int64_t n = 0;
  for (auto _ : state) store.set("ostrakon://bench-set", "password " + std::to_string(n++));
}
BENCHMARK(BM_keyring_set)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (vips_init(argv[0]) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
