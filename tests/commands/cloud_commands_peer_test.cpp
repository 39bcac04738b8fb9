// The cloud account, device and subscription commands through the command
// layer, on a real store file, against the loopback account server.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cloud/account_service.h"
#include "testing/account_server.h"
#include "testing/memory_secret_store.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using ostrakon::testing::AccountFault;
using ostrakon::testing::AccountPeer;
using ostrakon::testing::MemorySecretStore;

// The capitals and the trailing space in the address are deliberate test data: later checks expect
// exactly this text in the secret store, the status reply and the server's vault lookup, so
// trimming or lowercasing it on the way would fail them.
const std::string kLink = R"({"email":"Me@Example.com ","password":"secret pw","currency":"KZT"})";
const std::string kLogin = R"({"email":"Me@Example.com ","password":"secret pw"})";

// One device on its own store, and the server.
struct Cloud {
  // Runs after both members are built, so the server already has an address and the engine exists.
  // Without this call the commands would not reach the loopback server.
  Cloud() { f.engine->lock()->set_sync_url(peer.server.base()); }

  // Requires that the fixture's engine holds a MemorySecretStore, because the cast result is
  // dereferenced directly. The reference relies on the engine keeping the store after the
  // temporary pointer is gone.
  MemorySecretStore& secrets() {
    return *std::dynamic_pointer_cast<MemorySecretStore>(f.engine->lock()->secrets());
  }
  // Links this device; answers the recovery code.
  std::string link() {
    // The reply body is a JSON string, so it is parsed to get the code without its quotes.
    const auto r = f.call("account_link", kLink);
    EXPECT_TRUE(r.ok) << r.body;
    return json::parse(r.body).text;
  }
  // Counts whole request lines: method, path and protocol version must all match, and each equal
  // line adds one.
  size_t requests_to(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : peer.server.request_lines()) n += l == line;
    return n;
  }

  // Declared before the fixture so that it is built first and destroyed last; the engine goes away
  // while its server is still there.
  AccountPeer peer;
  test::LayerFixture f;
};

// Inheriting from Cloud gives each test a fresh server and store and lets it use the helpers
// directly.
class CloudCommands : public ::testing::Test, public Cloud {};

// Replies are compared as exact text, so the key order and the explicit nulls are part of what is
// checked.
const std::string kNotLinkedStatus =
    R"({"configured":true,"linked":false,"email":null,"subscription":null,"lastSyncAt":null})";

TEST_F(CloudCommands, LinkThenStatusDevicesAndSubscription) {
  EXPECT_EQ(f.call("account_status"), CommandReply::value(kNotLinkedStatus));
  // The status of an unlinked device is answered from local state, without a request.
  EXPECT_TRUE(peer.server.log().empty());

  const auto code = link();
  // Seven groups of four hex digits with a dash, then one without: 32 digits and 7 dashes, 39
  // characters in all.
  EXPECT_TRUE(std::regex_match(code, std::regex("([0-9a-f]{4}-){7}[0-9a-f]{4}"))) << code;
  const auto stored = secrets().snapshot();
  EXPECT_EQ(stored.at("sync/email"), "Me@Example.com ");
  // A search rather than a comparison, so the code is also noticed inside a longer stored value.
  for (const auto& [k, v] : stored) EXPECT_EQ(v.find(code), std::string::npos) << k;

  const std::string subscription =
      R"({"plan":"beta","status":"active","isBeta":true,"priceCents":0,"currency":"KZT","currentPeriodEnd":"2031-01-01T00:00:00Z","cancelAtPeriodEnd":false})";
  EXPECT_EQ(f.call("account_status"),
            CommandReply::value(
                R"({"configured":true,"linked":true,"email":"Me@Example.com ","subscription":)" +
                subscription + R"(,"lastSyncAt":null})"));
  EXPECT_EQ(f.call("subscription_get"), CommandReply::value(subscription));
  // Cancelling sets the flag for the period's end, and resuming must bring back exactly the first
  // subscription text, with nothing else altered.
  const auto cancelled = f.call("subscription_cancel");
  EXPECT_NE(cancelled.body.find(R"("cancelAtPeriodEnd":true)"), std::string::npos);
  EXPECT_EQ(f.call("subscription_resume"), CommandReply::value(subscription));

  const auto devices = json::parse(f.call("account_devices").body);
  ASSERT_EQ(devices.items.size(), 1u);
  // The id the server lists must be the one this device stored when it linked, since revoking
  // compares against it.
  EXPECT_EQ(devices.items[0].find("id")->text, stored.at("sync/device"));
  EXPECT_TRUE(devices.items[0].find("isCurrent")->boolean);
  EXPECT_EQ(devices.items[0].find("platform")->text, "linux");

  // With a vault, its time appears in the status.
  EXPECT_TRUE(f.call("sync_push").ok);
  // The expected time is read from the server's vault, not from a clock, so the comparison is
  // exact.
  const auto vault = peer.server.vault("Me@Example.com ");
  const auto status = json::parse(f.call("account_status").body);
  EXPECT_EQ(status.find("lastSyncAt")->text, vault.at("updatedAt").get<std::string>());
}

TEST_F(CloudCommands, SignOutsResetTheRememberedVault) {
  link();
  EXPECT_TRUE(f.call("sync_push").ok);
  // The push must leave a version behind, or the reset to 0 after the logout would prove nothing.
  EXPECT_NE(f.store->get_vault_version(), 0);
  EXPECT_EQ(f.call("account_logout"), CommandReply::null());
  EXPECT_EQ(f.store->get_vault_version(), 0);
  EXPECT_FALSE(f.store->get_vault_base());
  EXPECT_TRUE(secrets().snapshot().empty());
  // With the log emptied, the second logout can be shown to succeed without any request: there is
  // no session left to end.
  peer.server.clear_log();
  EXPECT_EQ(f.call("account_logout"), CommandReply::null());
  EXPECT_TRUE(peer.server.log().empty());

  EXPECT_EQ(f.call("account_login", R"({"email":"Me@Example.com ","password":"wrong"})"),
            CommandReply::error("account: сервер 401: invalid credentials"));
  EXPECT_EQ(f.call("account_login", kLogin), CommandReply::null());
  // The logout had reset the version to 0. Pulling sets it again, so that the refused deletion
  // below has something it could wrongly erase.
  EXPECT_TRUE(f.call("sync_pull").ok);
  EXPECT_NE(f.store->get_vault_version(), 0);
  EXPECT_EQ(f.call("account_delete", R"({"email":"Me@Example.com ","password":"wrong"})"),
            CommandReply::error("account: сервер 403: wrong password"));
  EXPECT_NE(f.store->get_vault_version(), 0);
  EXPECT_EQ(f.call("account_delete", kLogin), CommandReply::null());
  EXPECT_EQ(f.store->get_vault_version(), 0);
  EXPECT_EQ(f.call("account_status"), CommandReply::value(kNotLinkedStatus));
  // The password is the right one, but the account is gone, and the server answers as it does for
  // a wrong password.
  EXPECT_EQ(f.call("account_login", kLogin),
            CommandReply::error("account: сервер 401: invalid credentials"));
}

TEST_F(CloudCommands, RecoveryAndPasswordChange) {
  const auto code = link();
  EXPECT_EQ(f.call("account_logout"), CommandReply::null());
  peer.server.clear_log();
  // Changes just the last digit and keeps the code well formed: a final 0 becomes 1, any other
  // digit becomes 0. The refusal therefore comes from the decryption and not from the code's
  // shape.
  std::string wrong = code;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  EXPECT_EQ(
      f.call("account_recover",
             R"({"email":"Me@Example.com ","recoveryCode":")" + wrong + R"(","newPassword":"n1"})"),
      CommandReply::error("account: сбой расшифровки (неверный ключ или повреждённые данные)"));
  // The wrong code is found out before the completing request, so the account keeps its old
  // password and nothing is stored here.
  EXPECT_EQ(requests_to("POST /auth/recover-complete HTTP/1.1"), 0u);
  EXPECT_TRUE(secrets().snapshot().empty());
  EXPECT_EQ(f.call("account_recover", R"({"email":"Me@Example.com ","recoveryCode":")" + code +
                                          R"(","newPassword":"n1"})"),
            CommandReply::null());
  // Recovery replaced the password with n1, so the original one no longer counts as the current
  // password.
  EXPECT_EQ(
      f.call("account_change_password",
             R"({"email":"Me@Example.com ","currentPassword":"secret pw","newPassword":"n2"})"),
      CommandReply::error("account: сервер 401: invalid credentials"));
  EXPECT_EQ(f.call("account_change_password",
                   R"({"email":"Me@Example.com ","currentPassword":"n1","newPassword":"n2"})"),
            CommandReply::null());
  EXPECT_EQ(f.call("account_logout"), CommandReply::null());
  // Logging in afresh checks the new password against the server, not against a session left on
  // the device.
  EXPECT_EQ(f.call("account_login", R"({"email":"Me@Example.com ","password":"n2"})"),
            CommandReply::null());
}

TEST_F(CloudCommands, RevokingThisDeviceSignsItOut) {
  link();
  // Another device of the account.
  const auto other = peer.server.base();
  // A second fixture with its own store and secrets, pointed at the same server, acts as the other
  // device.
  test::LayerFixture second;
  second.engine->lock()->set_sync_url(other);
  EXPECT_EQ(second.call("account_login", kLogin), CommandReply::null());
  const auto other_id = second.engine->lock()->secrets()->get("sync/device");
  ASSERT_TRUE(other_id);
  // Gives this device a vault version, so that the checks below can tell whether a revocation
  // wiped it.
  EXPECT_TRUE(f.call("sync_push").ok);
  const auto before = secrets().snapshot();
  const auto version = f.store->get_vault_version();

  EXPECT_EQ(f.call("account_revoke_device", R"({"deviceId":"dev-unknown"})"),
            CommandReply::error("account: сервер 404: unknown device"));
  // Neither a refused revocation nor that of another device may touch this device's secrets or
  // version.
  EXPECT_EQ(secrets().snapshot(), before);
  EXPECT_EQ(f.call("account_revoke_device", R"({"deviceId":")" + *other_id + R"("})"),
            CommandReply::null());
  EXPECT_EQ(secrets().snapshot(), before);
  EXPECT_EQ(f.store->get_vault_version(), version);
  // The revoked device now gets the same text as one that was not linked at all.
  EXPECT_EQ(second.call("account_devices"), CommandReply::error("account: аккаунт не привязан"));

  // Revoking its own id also signs this device out locally: secrets and vault version are cleared
  // as on a logout.
  EXPECT_EQ(
      f.call("account_revoke_device", R"({"deviceId":")" + before.at("sync/device") + R"("})"),
      CommandReply::null());
  EXPECT_TRUE(secrets().snapshot().empty());
  EXPECT_EQ(f.store->get_vault_version(), 0);
  EXPECT_EQ(f.call("account_status"), CommandReply::value(kNotLinkedStatus));
}

TEST(CloudCommandFailures, EachReadsAsItsText) {
  // Each case prepares a fresh Cloud with arrange, runs one command and gives the start of the
  // expected error.
  struct Case {
    const char* name;
    std::function<void(Cloud&)> arrange;
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"no address", [](Cloud& t) { t.f.engine->lock()->set_sync_url(std::nullopt); },
       "account_link", kLink, "account: синхронизация не настроена"},
      {"not linked", [](Cloud&) {}, "account_devices", "{}", "account: аккаунт не привязан"},
      {"keychain", [](Cloud& t) { t.secrets().set_failing(true); }, "account_status", "{}",
       "account: keychain: invalid argument: keyring get: simulated keychain failure"},
      {"no answer", [](Cloud& t) { t.f.engine->lock()->set_sync_url("https://localhost:1"); },
       "account_login", kLogin, "account: сеть: Couldn't connect to server"},
      {"hostile parameters",
       [](Cloud& t) {
         // The answer is an ordinary 200, so it is the parameters that must be refused; mCost is
         // 2^31, one more than a signed 32-bit integer holds.
         t.peer.server.fault(
             {"POST", "/auth/prelogin", 1, 200,
              R"({"kdfSalt":"AAAAAAAAAAAAAAAAAAAAAA==","kdfParams":{"mCost":2147483648,"tCost":3,"pCost":4}})"});
       },
       "account_login", kLogin, "account: kdf: "},
      {"refusal",
       [](Cloud& t) {
         // The error text from the server's body is carried into the reply after the status code.
         t.peer.server.fault({"POST", "/auth/register", 1, 503, R"({"error":"maintenance"})"});
       },
       "account_link", kLink, "account: сервер 503: maintenance"},
      {"missing argument", [](Cloud&) {}, "account_revoke_device", "{}",
       "invalid args `deviceId` for command `account_revoke_device`: "},
      {"argument of another type", [](Cloud&) {}, "account_revoke_device", R"({"deviceId":5})",
       "invalid args `deviceId` for command `account_revoke_device`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a fault or a failing keychain cannot leak into the next one.
    Cloud t;
    c.arrange(t);
    t.peer.server.clear_log();
    const auto r = t.f.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    // A starts-with test: rfind from position 0 can match just there. It lets a case such as
    // "account: kdf: " leave the library's own wording open.
    EXPECT_EQ(r.body.rfind(c.error, 0), 0u) << r.body;
    // A refused flow stores nothing, and hostile parameters stop before the
    // password's hash is sent.
    t.secrets().set_failing(false);
    EXPECT_TRUE(t.secrets().snapshot().empty());
    EXPECT_EQ(t.requests_to("POST /auth/login HTTP/1.1"), 0u);
  }
}

}  // namespace
}  // namespace ostrakon::commands
