// The account check against a real Dovecot and SMTP server on loopback,
// beside its two probes alone; avatar processing of large uploads with its
// peak memory; keychain reads and writes against a real gnome-keyring on a
// private session bus.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "accounts/avatar.h"
#include "core/clients.h"
#include "core/core.h"
#include "imap/client.h"
#include "secrets_keyring/keyring_secret_store.h"
#include "smtp/client.h"
#include "testing/dovecot.h"
#include "testing/session_bus.h"
#include "testing/smtp_fixture.h"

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

// Both servers of one account: SMTP takes Dovecot's login, and both show the
// same self-signed certificate at 127.0.0.1, so one pin covers them.
struct Servers {
  Servers() : smtp(imap.certs(), options(imap)) {}
  static ostrakon::testing::SmtpServerOptions options(const ostrakon::testing::Dovecot& d) {
    ostrakon::testing::SmtpServerOptions o;
    o.user = d.user();
    o.password = d.password();
    return o;
  }
  ostrakon::testing::Dovecot imap;
  ostrakon::testing::SmtpServer smtp;
};

Servers& servers() {
  static Servers s;
  return s;
}

ostrakon::core::AddAccountInput account_form() {
  auto& s = servers();
  ostrakon::core::AddAccountInput in;
  in.email = "alice@example.test";
  in.display_name = "Alice";
  in.password = s.imap.password();
  in.login = s.imap.user();
  in.imap.host = in.smtp.host = "127.0.0.1";
  in.imap.port = s.imap.tls_port();
  in.smtp.port = s.smtp.tls_port();
  in.imap.security = in.smtp.security = ostrakon::Security::Tls;
  in.pinned_cert_sha256 = s.imap.self_signed_sha256();
  return in;
}

void BM_verify_account(benchmark::State& state) {
  const auto form = account_form();
  for (auto _ : state) {
    const auto result = ostrakon::core::Core::verify_account(form);
    if (!result.ok) {
      state.SkipWithError(result.error.value_or("the check failed").c_str());
      break;
    }
  }
}
BENCHMARK(BM_verify_account)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the check: the IMAP login and the SMTP session it opens,
// without the form handling and the result around them.
void BM_verify_probes_only(benchmark::State& state) {
  const auto form = account_form();
  std::chrono::steady_clock::duration imap_time{}, smtp_time{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ostrakon::imap::ImapClient imap = ostrakon::core::imap_client_for(form);
    benchmark::DoNotOptimize(imap.connect());
    const auto imap_done = std::chrono::steady_clock::now();
    imap_time += imap_done - start;
    ostrakon::smtp::SmtpClient smtp = ostrakon::core::smtp_client_for(form);
    smtp.verify();
    smtp_time += std::chrono::steady_clock::now() - imap_done;
  }
  // Where the time goes: the IMAP login and the SMTP session, each.
  const auto ms = [&](auto d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["imap_ms"] = ms(imap_time);
  state.counters["smtp_ms"] = ms(smtp_time);
}
BENCHMARK(BM_verify_probes_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's peak resident set since the last reset, in MiB; the reset
// lets one benchmark's peak exclude what ran before it.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
  }
  return 0;
}

// A camera photo: 4000 × 3000 JPEG.
void BM_avatar_jpeg_4000x3000(benchmark::State& state) {
  static const std::string jpeg = encode(true, 4000, 3000);
  reset_peak_rss();
  for (auto _ : state) benchmark::DoNotOptimize(make_avatar_png(jpeg));
  state.counters["input_kib"] = static_cast<double>(jpeg.size()) / 1024;
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_avatar_jpeg_4000x3000)->Unit(benchmark::kMillisecond);

// The largest width accepted: 8192 × 4096 RGB PNG (96 MiB of pixels).
void BM_avatar_png_8192x4096(benchmark::State& state) {
  static const std::string png = encode(false, 8192, 4096);
  reset_peak_rss();
  for (auto _ : state) benchmark::DoNotOptimize(make_avatar_png(png));
  state.counters["input_kib"] = static_cast<double>(png.size()) / 1024;
  state.counters["peak_rss_mib"] = peak_rss_mib();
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
