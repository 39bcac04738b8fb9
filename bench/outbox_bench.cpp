// The outbox: queueing a send with its optimistic Sent copy on the generated
// store of a million messages (a 10 KB text, then with a 5 MB attachment),
// and draining 100 due sends into a real aiosmtpd and Dovecot on loopback
// beside the same messages pushed through the SMTP and IMAP clients alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/drafts.h"
#include "imap/client.h"
#include "outbox/process.h"
#include "smtp/client.h"
#include "support/store_gen.h"
#include "testing/dovecot.h"
#include "testing/smtp_fixture.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace ostrakon::bench {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int kDrained = 100;

// About 10 KB of plain text in lines of mail length.
std::string body_10k() {
  std::string out;
  for (int line = 0; out.size() < 10 * 1024; ++line) {
    out += "Строка " + std::to_string(line) + " of the weekly report, with some words in it.\n";
  }
  return out;
}

std::string random_b64(size_t n) {
  std::mt19937_64 rng(7);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return text::base64_encode(bytes);
}

core::DraftInput draft(const std::string& account, const std::string& subject) {
  core::DraftInput in;
  in.account_id = account;
  in.to = {{std::string("Bob"), "bob@example.org"}};
  in.subject = subject;
  in.text_body = body_10k();
  return in;
}

// The generated store, opened once; every send below is rolled back so the
// cached file stays as generated.
store::Store& big_store() {
  static auto store = store::Store::open(generated_store().string());
  return *store;
}

// send_body inside a transaction of our own that is rolled back outside the
// timing; the cache files the rolled-back copy wrote are removed with it.
void send_rolled_back(benchmark::State& state, const core::DraftInput& input) {
  auto& store = big_store();
  testing::TempDir dir;
  const auto attachments = dir / "attachments";
  fs::create_directories(attachments);
  const identity::SelfSet self{{"me@example.org"}};
  event::EventBus events;
  for (auto _ : state) {
    store.with_conn([&](store::Conn& c) {
      c.exec_batch("BEGIN IMMEDIATE");
      c.transaction_depth = 1;
      try {
        benchmark::DoNotOptimize(
            core::send_body(store, events, self, attachments, input, 10, true, kNow));
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
      }
      store::settle_folder_stats_in_transaction(c);
      state.PauseTiming();
      c.exec_batch("ROLLBACK");
      c.transaction_depth = 0;
      for (const auto& entry : fs::directory_iterator(attachments)) fs::remove_all(entry.path());
      state.ResumeTiming();
    });
  }
}

void BM_SendBody(benchmark::State& state) {
  send_rolled_back(state, draft(kGenAccount, "Weekly report"));
}
// Warmed up: the first rounds only read the cold file into the page cache.
BENCHMARK(BM_SendBody)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2);

void BM_SendBody5MBAttachment(benchmark::State& state) {
  auto input = draft(kGenAccount, "Weekly report with the figures");
  input.attachments.push_back({"figures.pdf", "application/pdf", random_b64(5 * 1000 * 1000)});
  send_rolled_back(state, input);
}
BENCHMARK(BM_SendBody5MBAttachment)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2);

// A Dovecot user and an SMTP server for it, started once for both drains.
struct Peers {
  Peers() : smtp(imap.certs()) {}
  testing::Dovecot imap;
  testing::SmtpServer smtp;

  imap::ImapClient imap_client() const {
    imap::ImapClient c;
    c.host = "127.0.0.1";
    c.port = imap.tls_port();
    c.login = imap.user();
    c.password = imap.password();
    c.pinned_cert_sha256 = imap.self_signed_sha256();
    return c;
  }
  smtp::SmtpClient smtp_client() const {
    smtp::SmtpClient c;
    c.host = "127.0.0.1";
    c.port = smtp.tls_port();
    c.login = smtp.user();
    c.password = smtp.password();
    c.pinned_cert_sha256 = imap.self_signed_sha256();
    return c;
  }
};

Peers& peers() {
  static Peers p;
  return p;
}

// Account "A" mirroring the Dovecot user's special folders, and its send
// queue filled with kDrained due sends as the composer queues them.
struct Outbox {
  Outbox() : store(testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", kFrom)) {}

  std::vector<ActionId> fill() {
    std::vector<ActionId> ids;
    for (int i = 0; i < kDrained; ++i) {
      ids.push_back(core::send_body(*store, events, self, attachments,
                                    draft("A", "Report " + std::to_string(round++)), 0, true,
                                    kNow));
    }
    return ids;
  }

  static constexpr const char* kFrom = "alice@example.org";
  testing::TempDir dir;
  fs::path attachments = dir / "attachments";
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  identity::SelfSet self{{kFrom}};
  int round = 0;
};

void BM_OutboxDrain100(benchmark::State& state) {
  auto& p = peers();
  Outbox outbox;
  auto imap = p.imap_client();
  imap.connect();
  auto smtp = p.smtp_client();
  for (auto _ : state) {
    state.PauseTiming();
    p.imap.clear();
    outbox.fill();
    state.ResumeTiming();
    const auto sent = outbox::process_outbox(smtp, imap, *outbox.store, outbox.events,
                                             AccountId("A"), outbox.self, outbox.attachments, kNow);
    if (sent != kDrained) {
      state.SkipWithError(("the drain sent " + std::to_string(sent)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kDrained);
}
BENCHMARK(BM_OutboxDrain100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor of the drain: the same messages, built and queued the same way,
// submitted with SmtpClient::send and filed with ImapClient::append alone.
void BM_OutboxDrain100Floor(benchmark::State& state) {
  auto& p = peers();
  Outbox outbox;
  auto imap = p.imap_client();
  imap.connect();
  auto smtp = p.smtp_client();
  for (auto _ : state) {
    state.PauseTiming();
    p.imap.clear();
    std::vector<SendPayload> payloads;
    std::vector<std::string> raws;
    for (const auto& id : outbox.fill()) {
      payloads.push_back(SendPayload::from_json(outbox.store->get_action(id)->payload_json));
      raws.push_back(text::base64_decode(payloads.back().mime_b64));
    }
    state.ResumeTiming();
    for (size_t i = 0; i < payloads.size(); ++i) {
      smtp.send({payloads[i].envelope_from, payloads[i].envelope_to}, raws[i]);
      imap.append(*payloads[i].sent_path, {Flag::Seen}, raws[i]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDrained);
}
BENCHMARK(BM_OutboxDrain100Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
