// The manual sync holds the engine lock for its whole pass: a command that
// needs the lock, sent while the server stalls the folder list, runs only
// once the pass is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/strict.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using namespace std::chrono_literals;

// Signs in, keeps the folder list waiting, then lists one folder that
// cannot be selected, so the walk ends without another command.
const std::string kStallsTheList = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1
S: A0002 OK done
C: A0003 LIST "" *
HOLD
S: * LIST (\Noselect) "/" "Parent"
S: A0003 OK done
)";

TEST(ManualSyncConcurrency, ALockTakerSentDuringAStalledPassRunsAfterThePass) {
  // The probe notes, under the engine lock, the folders the pass has
  // written by then: all of them when it waited for the pass to end.
  std::vector<std::string> seen;
  auto table = standard_table();
  table.add("probe", [&](CommandContext& ctx, const json::Value&) {
    auto engine = ctx.engine.lock();
    for (const auto& folder : engine->store()->list_folders(AccountId("A")))
      seen.push_back(folder.path);
    return CommandReply::null();
  });
  test::LayerFixture f(std::move(table));
  std::filesystem::create_directories(f.dir / "certs");
  const auto certs = ostrakon::testing::make_test_certificates(f.dir / "certs");
  ostrakon::testing::FakeImapServer server(
      kStallsTheList,
      ostrakon::testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
  auto account = f.store->get_account(AccountId("A"));
  account.imap.host = "127.0.0.1";
  account.imap.port = server.port();
  account.login = "user";
  account.pinned_cert_sha256 = certs.self_signed_sha256;
  f.store->upsert_account(account);
  f.engine->lock()->secrets()->set("ref", "pw");
  auto events = f.engine->lock()->events().subscribe();

  auto call = [&](const std::string& name, const std::string& args) {
    auto done = std::make_shared<std::promise<CommandReply>>();
    auto future = done->get_future();
    f.layer->call(name, json::parse(args), [done](CommandReply r) { done->set_value(r); });
    return future;
  };
  auto sync = call("sync_account", R"({"accountId":"A"})");
  // Signed in: the pass now waits on the folder list.
  bool online = false;
  while (!online) {
    auto r = events.recv_for(30s);
    ASSERT_TRUE(r) << "the pass never connected";
    if (auto* e = std::get_if<event::CoreEvent>(&*r))
      if (auto* c = std::get_if<event::ConnectionState>(e)) online = c->online;
  }
  auto probe = call("probe", "{}");
  // The folder list comes once the probe waits for the engine.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (f.engine->queued() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(2ms);
  ASSERT_GT(f.engine->queued(), 0u) << "the probe never queued for the engine";
  server.release();

  ASSERT_EQ(sync.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(probe.wait_for(60s), std::future_status::ready);
  const auto reply = sync.get();
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Parent"), seen.end());
  EXPECT_EQ(server.finish(), "");
}

}  // namespace
}  // namespace ostrakon::commands
