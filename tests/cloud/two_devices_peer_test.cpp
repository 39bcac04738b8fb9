// Two devices of one cloud account, each an engine on its own store file
// with its own secret store, sharing the settings vault on the loopback
// account server, whose versions increase or decrease: devices may only
// ever compare them for equality.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "testing/account_server.h"
#include "testing/memory_secret_store.h"
#include "tests/commands/support/layer_fixture.h"
#include "text/base64.h"

namespace ostrakon {
namespace {

using ostrakon::testing::AccountFault;
using ostrakon::testing::AccountPeer;

const std::string kEmail = "two@example.com";
const std::string kCredentials = R"({"email":"two@example.com","password":"shared pw")";

struct Device {
  explicit Device(const std::string& base) { f.engine->lock()->set_sync_url(base); }
  commands::CommandReply call(const std::string& name, const std::string& args = "{}") {
    return f.call(name, args);
  }
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    const auto r = f.call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return r.ok ? json::parse(r.body) : json::Value{};
  }
  settings::Settings settings() { return f.store->get_settings(); }
  void edit(const std::function<void(settings::Settings&)>& change) {
    auto s = settings();
    change(s);
    f.store->update_settings(s);
  }
  std::string secret(const std::string& key) {
    return f.engine->lock()->secrets()->get(key).value_or("");
  }
  commands::test::LayerFixture f;
};

class TwoDevices : public ::testing::TestWithParam<const char*> {
 protected:
  TwoDevices() { peer.server.set_versions(GetParam()); }
  AccountPeer peer;
};

TEST_P(TwoDevices, ChangesOnBothSidesConvergeAndARevokedDeviceIsSignedOut) {
  Device a(peer.server.base());
  Device b(peer.server.base());
  // What never leaves a device.
  a.edit([](settings::Settings& s) { s.notify_accounts = {"acct-a"}; });
  b.edit([](settings::Settings& s) {
    s.notify_accounts = {"acct-b"};
    s.encrypt_local_db = true;
  });

  EXPECT_TRUE(a.ok("account_link", kCredentials + R"(,"currency":"RUB"})").type ==
              json::Value::Type::String);
  a.edit([](settings::Settings& s) { s.sync_interval_min = 9; });
  EXPECT_TRUE(a.ok("sync_push").find("pushed")->boolean);

  EXPECT_EQ(b.call("account_login", kCredentials + "}"), commands::CommandReply::null());
  const auto probe = b.ok("sync_probe");
  EXPECT_TRUE(probe.find("remoteExists")->boolean);
  EXPECT_TRUE(probe.find("differs")->boolean);
  const auto pulled = b.ok("sync_pull");
  EXPECT_TRUE(pulled.find("appliedRemote")->boolean);
  EXPECT_EQ(b.settings().sync_interval_min, 9);

  // The server's copy opens with the data key under a standard AES-GCM.
  const auto opened = peer.server.open_vault(kEmail, a.secret("sync/enc_key"));
  EXPECT_NE(opened.at("plaintext").get<std::string>().find("\"syncIntervalMin\":9"),
            std::string::npos);

  a.edit([](settings::Settings& s) { s.theme = "dark"; });
  b.edit([](settings::Settings& s) {
    s.accent = "green";
    s.muted_addresses = {"noise@example.com"};
  });
  EXPECT_TRUE(a.ok("sync_push").find("pushed")->boolean);

  // B meets A's newer vault, merges, and its write after the merge fails:
  // the merge stays applied on B and its next push succeeds.
  peer.server.fault({"PUT", "/auth/vault", 1, 503, "", {}, 1});
  EXPECT_EQ(b.call("sync_push"),
            commands::CommandReply::error("account: сервер 503: 503 Service Unavailable"));
  EXPECT_EQ(b.settings().theme, "dark");
  EXPECT_EQ(b.settings().accent, "green");
  const auto pushed = b.ok("sync_push");
  EXPECT_TRUE(pushed.find("pushed")->boolean);

  const auto a_pull = a.ok("sync_pull");
  EXPECT_TRUE(a_pull.find("appliedRemote")->boolean);
  EXPECT_EQ(a_pull.find("version")->integer, pushed.find("version")->integer);
  for (Device* d : {&a, &b}) {
    const auto s = d->settings();
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.accent, "green");
    EXPECT_EQ(s.muted_addresses, std::vector<std::string>{"noise@example.com"});
    EXPECT_EQ(s.sync_interval_min, 9);
  }
  EXPECT_EQ(a.settings().notify_accounts, std::vector<std::string>{"acct-a"});
  EXPECT_FALSE(a.settings().encrypt_local_db);
  EXPECT_EQ(b.settings().notify_accounts, std::vector<std::string>{"acct-b"});
  EXPECT_TRUE(b.settings().encrypt_local_db);

  // A revokes B.
  const auto b_id = b.secret("sync/device");
  const auto devices = a.ok("account_devices");
  ASSERT_EQ(devices.items.size(), 2u);
  EXPECT_EQ(a.call("account_revoke_device", R"({"deviceId":")" + b_id + R"("})"),
            commands::CommandReply::null());
  EXPECT_EQ(b.call("sync_pull"), commands::CommandReply::error("account: аккаунт не привязан"));
  EXPECT_EQ(b.secret("sync/email"), "");
  EXPECT_TRUE(a.ok("sync_pull").find("skippedReason")->is_null());
}

INSTANTIATE_TEST_SUITE_P(Versions, TwoDevices, ::testing::Values("increasing", "decreasing"));

}  // namespace
}  // namespace ostrakon
