// The sync pass against a real Dovecot (QRESYNC) on loopback: a full walk of
// ten unchanged folders of 2,000 messages, the quick path right after a walk
// (connect and an empty replay), and the manual sync of a 20,000-message
// inbox through the command layer (the pass and the forced flag reconcile,
// all of it under the engine lock).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/command_layer.h"
#include "sync/initial.h"
#include "sync/sync_context.h"
#include "testing/dovecot.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::bench {
namespace {

const AccountId kAccount("A");
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int kFolderSize = 2'000;
constexpr int kFolders = 10;
constexpr int kLargeInbox = 20'000;

// Dated well before any prefetch window, so an unchanged folder downloads
// nothing: what a pass over settled mail does.
std::vector<std::string> messages(int n, const std::string& tag) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out.push_back(
        fmt::format("From: Peer {0} <peer{0}@example.org>\r\nTo: alice@example.org\r\n"
                    "Subject: {1} {2}\r\nDate: Mon, 3 Mar 2025 10:00:00 +0000\r\n"
                    "Message-ID: <{1}.{2}@example.org>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\nBody {2}\r\n",
                    i % 300, tag, i));
  }
  return out;
}

// A server, and a store whose account "A" is its user, with the password
// in memory.
struct Peer {
  Peer() : store(testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "alice@example.org")) {
    Account a = store->get_account(kAccount);
    a.imap.host = a.smtp.host = "127.0.0.1";
    a.imap.port = server.tls_port();
    a.smtp.port = 1;  // nothing is queued for sending
    a.login = server.user();
    a.secret_ref = secret_ref_for(kAccount);
    a.pinned_cert_sha256 = server.self_signed_sha256();
    store->upsert_account(a);
    secrets->set(a.secret_ref, server.password());
    // The first login creates the maildir.
    imap::ImapClient client = client_for_server();
    client.connect();
  }

  imap::ImapClient client_for_server() const {
    imap::ImapClient c;
    c.host = "127.0.0.1";
    c.port = server.tls_port();
    c.login = server.user();
    c.password = server.password();
    c.pinned_cert_sha256 = server.self_signed_sha256();
    return c;
  }

  testing::Dovecot server;
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
};

// Ten folders of 2,000 (INBOX and nine more), all walked once.
struct TenFolders : Peer {
  TenFolders() {
    server.deliver_many("INBOX", messages(kFolderSize, "inbox"));
    for (int f = 1; f < kFolders; ++f) {
      const auto name = fmt::format("Folder{}", f);
      server.create_mailbox(name);
      server.deliver_many(name, messages(kFolderSize, name));
    }
    core = std::make_unique<core::Core>(core::Core::create(store, secrets));
    core->set_attachments_dir(dir / "attachments");
    handle = core->sync_handle();
    handle.sync_and_drain_inner(kAccount, kNow, false);
  }
  std::unique_ptr<core::Core> core;
  core::SyncHandle handle;
};

TenFolders& ten_folders() {
  static TenFolders f;
  return f;
}

size_t stored_messages(store::Store& store) {
  return store.with_conn([](store::Conn& c) {
    return static_cast<size_t>(
        c.query_one("SELECT count(*) FROM messages", [](const store::Row& r) {
           return r.i64_at(0);
         }).value_or(0));
  });
}

void quiet_pass_10_folders(benchmark::State& state) {
  auto& f = ten_folders();
  for (auto _ : state) {
    auto client = f.handle.sync_and_drain_inner(kAccount, kNow, false);
    if (!client.has_session()) state.SkipWithError("the pass returned no session");
  }
  state.counters["messages"] = static_cast<double>(stored_messages(*f.store));
}
BENCHMARK(quiet_pass_10_folders)->Unit(benchmark::kMillisecond)->UseRealTime();

void quick_pass(benchmark::State& state) {
  auto& f = ten_folders();
  // The walk of the fixture is on record at kNow: every pass here is within
  // the quick-path window.
  for (auto _ : state) {
    auto client = f.handle.sync_and_drain_inner(kAccount, kNow + 1'000, true);
    if (!client.has_session()) state.SkipWithError("the pass returned no session");
  }
}
BENCHMARK(quick_pass)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the two above pay before any folder: TLS and LOGIN on a new
// connection, for reading their figures on a loaded machine.
void connect_only(benchmark::State& state) {
  auto& f = ten_folders();
  for (auto _ : state) {
    auto client = f.client_for_server();
    client.connect();
  }
}
BENCHMARK(connect_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// The inbox filed whole beforehand (a first pass files only its newest
// 2,000), so the reconcile compares all 20,000 rows.
void manual_sync_20k(benchmark::State& state) {
  Peer peer;
  peer.server.deliver_many("INBOX", messages(kLargeInbox, "large"));
  {
    sync::SyncContext engine;
    engine.store = peer.store;
    engine.self = identity::SelfSet{{"alice@example.org"}};
    engine.attachments_dir = peer.dir / "attachments";
    auto client = peer.client_for_server();
    client.connect();
    const FolderId inbox("inbox");
    sync::initial_sync(engine, client, kAccount, peer.store->get_folder(inbox),
                       imap::SelectMode::condstore(), kLargeInbox, kNow);
    engine.record_sync_state(kAccount, inbox, SyncStrategy::Full, kNow, true);
  }
  auto core = core::Core::create(peer.store, peer.secrets);
  core.set_attachments_dir(peer.dir / "attachments");
  BenchLayer layer(std::move(core));
  const std::string args = R"({"accountId":"A"})";
  for (auto _ : state) {
    const auto reply = layer.call("sync_account", args);
    if (!reply.ok) state.SkipWithError(reply.body.c_str());
  }
  state.counters["messages"] = static_cast<double>(stored_messages(*peer.store));
}
BENCHMARK(manual_sync_20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
