// A vault command waits on the server outside the engine lock: a settings
// change sent while a push waits is answered at once, the push does not
// write over it, and the next push carries it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "cloud/vault.h"
#include "settings/settings.h"
#include "testing/fake_vault.h"
#include "tests/commands/support/layer_fixture.h"
#include "text/base64.h"

namespace ostrakon::commands {
namespace {

using ostrakon::testing::FakeVaultTransport;
using namespace std::chrono_literals;

// The key's raw 32 characters: open_blob takes them as they are, while the secret store holds them
// in base64.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";

// Like LayerFixture::call, but hands back the future without waiting, so that two commands can be
// in flight at once.
std::future<CommandReply> call_async(test::LayerFixture& f, const std::string& name,
                                     const std::string& args = "{}") {
  auto answer = std::make_shared<std::promise<CommandReply>>();
  auto future = answer->get_future();
  f.layer->call(name, json::parse(args), [answer](CommandReply r) { answer->set_value(r); });
  return future;
}

settings::Settings vault_settings(FakeVaultTransport& vault) {
  return settings::from_json_text(cloud::open_blob(kKey, *vault.vault()).view());
}

TEST(SyncCommandsConcurrency, ASettingsChangeDuringAStalledPushIsAnsweredAndKept) {
  test::LayerFixture f;
  auto server = std::make_shared<FakeVaultTransport>();
  {
    // The block ends the hold on the engine before any command is sent.
    auto engine = f.engine->lock();
    engine->set_sync_url("https://accounts.example");
    engine->secrets()->set("sync/email", "me@example.com");
    engine->secrets()->set("sync/enc_key", text::base64_encode(kKey));
    engine->account_service()->set_vault_transport(server);
  }
  // A handshake with the push: `entered` reports that its write was reached, `go` lets it
  // continue. If an assertion returns early, destroying `go` also makes the shared future ready,
  // so the held write does not wait forever.
  std::promise<void> entered;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  server->before_next_put([&, go_future](FakeVaultTransport&) {
    entered.set_value();
    go_future.wait();
  });

  auto push = call_async(f, "sync_push");
  // Without this wait the update could run before the push had read the settings, and the two
  // would not overlap.
  entered.get_future().wait();
  auto update = call_async(f, "update_settings", R"({"settings":{"theme":"dark"}})");
  ASSERT_EQ(update.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(update.get(), CommandReply::null());
  // A zero wait only polls: the push must still be held at this point.
  EXPECT_EQ(push.wait_for(0s), std::future_status::timeout);
  go.set_value();

  ASSERT_EQ(push.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(push.get().ok);
  // The held push carries the settings as they were before the change, so the vault gets the
  // default theme while the store keeps the new one.
  EXPECT_EQ(vault_settings(*server).theme, "system");
  EXPECT_EQ(f.store->get_settings().theme, "dark");

  EXPECT_TRUE(f.call("sync_push").ok);
  EXPECT_EQ(vault_settings(*server).theme, "dark");
  // One request per push: the second one was in step with the vault and met no conflict.
  EXPECT_EQ(server->calls().size(), 2u);
}

}  // namespace
}  // namespace ostrakon::commands
