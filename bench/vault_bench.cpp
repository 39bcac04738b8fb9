// The cloud account's costs: one Argon2id master key at our default
// parameters (target 150 ms, and within 5 % of a bare argon2_ctx run with
// the same lanes and threads, so our checks and thread choice cost nothing),
// the same at the ceiling a server may ask for (recorded only), and sealing,
// opening and merging an 8 KB settings record with 200 muted addresses
// (target 0.1 ms each); then the settings pull through the command layer,
// once with nothing new on the server (target 1 ms) and once merging another
// device's record into the store (target 20 ms).
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "cloud/crypto.h"
#include "cloud/vault.h"
#include "settings/settings.h"
#include "support/command_layer.h"
#include "testing/fake_vault.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace {

using namespace ostrakon;
using cloud::crypto::KdfParams;

constexpr KdfParams kDefault{65536, 3, 4};
// Every ceiling at once: 1 GiB, 3 passes (the work limit), 16 lanes.
constexpr KdfParams kCeiling{1u << 20, 3, 16};

const std::string kSalt(16, 's');
constexpr const char* kPassword = "correct horse battery staple";

void BM_Argon2RawDefault(benchmark::State& state) {
  uint8_t out[32];
  const uint32_t threads =
      std::min(kDefault.p_cost, std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    argon2_context ctx{};
    ctx.out = out;
    ctx.outlen = sizeof out;
    ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(kPassword));
    ctx.pwdlen = static_cast<uint32_t>(std::char_traits<char>::length(kPassword));
    ctx.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(kSalt.data()));
    ctx.saltlen = static_cast<uint32_t>(kSalt.size());
    ctx.t_cost = kDefault.t_cost;
    ctx.m_cost = kDefault.m_cost;
    ctx.lanes = kDefault.p_cost;
    ctx.threads = threads;
    ctx.version = ARGON2_VERSION_13;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2_ctx failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Argon2RawDefault)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DeriveMasterKeyDefault(benchmark::State& state) {
  for (auto _ : state) {
    auto key = cloud::crypto::derive_master_key(kPassword, kSalt, kDefault);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_DeriveMasterKeyDefault)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DeriveMasterKeyCeiling(benchmark::State& state) {
  for (auto _ : state) {
    auto key = cloud::crypto::derive_master_key(kPassword, kSalt, kCeiling);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_DeriveMasterKeyCeiling)->Unit(benchmark::kMillisecond)->Iterations(2);

// About 8 KB of JSON: 200 muted addresses and the rest of the record.
settings::Settings big_record() {
  settings::Settings s;
  for (int i = 0; i < 200; ++i) {
    s.muted_addresses.push_back("correspondent" + std::to_string(i) + "@mail.example.org");
  }
  s.notify_accounts = {"01HX0000000000000000000000", "01HX0000000000000000000001"};
  s.theme = "dark";
  return s;
}

void BM_VaultSealOpen(benchmark::State& state) {
  const std::string plaintext = settings::to_json_text(cloud::strip_local(big_record()));
  const auto key = cloud::crypto::generate_enc_key();
  for (auto _ : state) {
    auto pieces = cloud::split_blob(
        cloud::crypto::encrypt_vault(key.view(), plaintext, cloud::crypto::generate_nonce()));
    auto opened = cloud::open_blob(key.view(), {1, pieces.ciphertext, pieces.nonce});
    benchmark::DoNotOptimize(opened.data());
  }
  state.counters["bytes"] = static_cast<double>(plaintext.size());
}
BENCHMARK(BM_VaultSealOpen)->Unit(benchmark::kMicrosecond);

void BM_ThreeWayMerge(benchmark::State& state) {
  const settings::Settings base = cloud::strip_local(big_record());
  settings::Settings local = base;
  local.send_delay_secs = 30;
  local.muted_addresses.push_back("new@mail.example.org");
  settings::Settings server = base;
  server.accent = "teal";
  const settings::Settings current = big_record();
  for (auto _ : state) {
    auto merged = cloud::merge_from_server(cloud::three_way_merge(base, local, server), current);
    benchmark::DoNotOptimize(merged.muted_addresses.data());
  }
}
BENCHMARK(BM_ThreeWayMerge)->Unit(benchmark::kMicrosecond);

// One linked device on a fresh store file, with the record above as its
// settings, and the account's vault holding that record.
struct LinkedDevice {
  LinkedDevice()
      : key(cloud::crypto::generate_enc_key()),
        device(testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@example.com")) {
    auto engine = device.engine.lock();
    engine->set_attachments_dir(dir / "attachments");
    engine->set_sync_url("https://accounts.example");
    engine->secrets()->set("sync/email", "me@example.com");
    engine->secrets()->set("sync/enc_key", text::base64_encode(key.view()));
    engine->account_service()->set_vault_transport(vault);
    engine->store()->update_settings(big_record());
    engine.release();
    other_device_writes(big_record());
    pull();
  }

  // Writes the vault as another device of the account would.
  void other_device_writes(const settings::Settings& s) {
    const auto plaintext = settings::to_json_text(cloud::strip_local(s));
    auto pieces = cloud::split_blob(
        cloud::crypto::encrypt_vault(key.view(), plaintext, cloud::crypto::generate_nonce()));
    vault->store(pieces.ciphertext, pieces.nonce);
  }

  std::string pull() {
    auto reply = device.call("sync_pull");
    if (!reply.ok) throw std::runtime_error("sync_pull: " + reply.body);
    return reply.body;
  }

  testing::TempDir dir;
  cloud::crypto::SecretBytes key;
  std::shared_ptr<testing::FakeVaultTransport> vault =
      std::make_shared<testing::FakeVaultTransport>();
  bench::Layer device;
};

void BM_SyncPullEqualVersion(benchmark::State& state) {
  LinkedDevice d;
  for (auto _ : state) {
    const auto body = d.pull();
    if (body.find("\"appliedRemote\":false") == std::string::npos) {
      state.SkipWithError(("the pull applied something: " + body).c_str());
      break;
    }
  }
}
BENCHMARK(BM_SyncPullEqualVersion)->Unit(benchmark::kMicrosecond);

// Each round another device changes the theme and mutes or unmutes one
// address, so the record keeps its size; the pull merges that into the local
// record and writes the settings, the muted conversations and the new base.
void BM_SyncPullMerge(benchmark::State& state) {
  LinkedDevice d;
  settings::Settings plain = big_record();
  plain.theme = "light";
  settings::Settings muting = big_record();
  muting.muted_addresses.push_back("muted@mail.example.org");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    d.other_device_writes(round++ % 2 == 0 ? muting : plain);
    state.ResumeTiming();
    const auto body = d.pull();
    if (body.find("\"appliedRemote\":true") == std::string::npos) {
      state.SkipWithError(("the pull merged nothing: " + body).c_str());
      break;
    }
  }
}
BENCHMARK(BM_SyncPullMerge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
