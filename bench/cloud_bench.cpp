// The cloud account over loopback against testing/account_server.py:
// a pull that finds the remembered version (target 50 ms, and within 1.3 ×
// a bare libcurl GET of the same vault with the same token and CA), a full
// sign-in with two Argon2id derivations (400 ms), the account status with
// its two requests (50 ms), and a push that meets another device's write,
// merges and pushes again (100 ms).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "cloud/crypto.h"
#include "cloud/vault.h"
#include "core/cloud.h"
#include "core/core.h"
#include "settings/settings.h"
#include "testing/account_server.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace {

using namespace ostrakon;

const std::string kEmail = "bench@example.com";
const std::string kPassword = "bench password";

// One linked device with a vault on the server, for the whole run.
struct Loopback {
  Loopback()
      : core(core::Core::create(testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@x"),
                                std::make_shared<testing::MemorySecretStore>())) {
    core.set_sync_url(peer.server.base());
    core.account_link(kEmail, kPassword, "RUB", core::device_info("linux"));
    core.sync_push();
    core.sync_pull();
  }
  std::string secret(const std::string& key) { return core.secrets()->get(key).value_or(""); }

  testing::AccountPeer peer;
  testing::TempDir dir;
  core::Core core;
};

Loopback& loopback() {
  static auto* l = new Loopback();
  return *l;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_CurlGetVaultLoopback(benchmark::State& state) {
  auto& l = loopback();
  const std::string url = l.peer.server.base() + "/auth/vault";
  const std::string auth = "Authorization: Bearer " + l.secret("sync/access");
  const std::string ca = l.peer.certs.ca_cert.string();
  for (auto _ : state) {
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "ostrakon/0.3.9");
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("curl failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
  }
}
BENCHMARK(BM_CurlGetVaultLoopback)->Unit(benchmark::kMillisecond);

void BM_SyncPullLoopback(benchmark::State& state) {
  auto& l = loopback();
  for (auto _ : state) benchmark::DoNotOptimize(l.core.sync_pull());
}
BENCHMARK(BM_SyncPullLoopback)->Unit(benchmark::kMillisecond);

void BM_AccountStatusLoopback(benchmark::State& state) {
  auto& l = loopback();
  for (auto _ : state) benchmark::DoNotOptimize(l.core.account_status());
}
BENCHMARK(BM_AccountStatusLoopback)->Unit(benchmark::kMillisecond);

void BM_AccountLoginLoopback(benchmark::State& state) {
  auto& l = loopback();
  const auto device = core::device_info("linux");
  for (auto _ : state) l.core.account_login(kEmail, kPassword, device);
}
BENCHMARK(BM_AccountLoginLoopback)->Unit(benchmark::kMillisecond);

void BM_SyncPushConflictLoopback(benchmark::State& state) {
  auto& l = loopback();
  const std::string key = text::base64_decode(l.secret("sync/enc_key"));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    settings::Settings other;
    other.sync_interval_min = 10 + (++round % 50);
    const auto pieces = cloud::split_blob(cloud::crypto::encrypt_vault(
        key, settings::to_json_text(other), cloud::crypto::generate_nonce()));
    l.peer.server.write_vault(kEmail, pieces.ciphertext, pieces.nonce);
    state.ResumeTiming();
    benchmark::DoNotOptimize(l.core.sync_push());
  }
}
BENCHMARK(BM_SyncPushConflictLoopback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
