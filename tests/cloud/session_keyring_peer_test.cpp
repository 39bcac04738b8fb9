// The cloud session in the desktop keychain: a real gnome-keyring on a
// private session bus, read back with secret-tool as any other program would.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "secrets_keyring/keyring_secret_store.h"
#include "testing/account_server.h"
#include "testing/session_bus.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon {
namespace {

TEST(SessionKeyring, ALinkedSessionIsSixItemsAndSignOutLeavesNone) {
  testing::session_bus();
  testing::GnomeKeyring keyring;
  testing::AccountPeer peer;
  commands::test::LayerFixture f(commands::standard_table(),
                                 std::make_shared<secrets_keyring::KeyringSecretStore>());
  f.engine->lock()->set_sync_url(peer.server.base());

  const auto code =
      f.call("account_link", R"({"email":"kr@example.com","password":"pw","currency":"RUB"})");
  ASSERT_TRUE(code.ok) << code.body;
  EXPECT_EQ(keyring.count_items({{"service", "ostrakon"}}), 6);
  for (const char* key : {"sync/enc_key", "sync/refresh", "sync/access", "sync/email",
                          "sync/device", "sync/server_url"}) {
    EXPECT_EQ(keyring.count_items({{"service", "ostrakon"}, {"account", key}}), 1) << key;
  }
  EXPECT_EQ(keyring.secret_tool({"lookup", "service", "ostrakon", "account", "sync/email"}),
            "kr@example.com");
  EXPECT_EQ(keyring.secret_tool({"lookup", "service", "ostrakon", "account", "sync/server_url"}),
            peer.server.base());

  // A new engine on the same keychain finds the session.
  commands::test::LayerFixture again(commands::standard_table(),
                                     std::make_shared<secrets_keyring::KeyringSecretStore>());
  const auto status = again.call("account_status");
  EXPECT_NE(status.body.find(R"("linked":true,"email":"kr@example.com")"), std::string::npos)
      << status.body;

  EXPECT_EQ(f.call("account_logout"), commands::CommandReply::null());
  EXPECT_EQ(keyring.count_items({{"service", "ostrakon"}}), 0);
}

}  // namespace
}  // namespace ostrakon
