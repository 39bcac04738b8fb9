// The account service's session against the loopback account server: what
// each flow stores, refreshes, clears or leaves alone, including when the
// secret store fails part-way.
#include "cloud/account_service.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "cloud/keys.h"
#include "core/tests/cloud/support/account_support.h"
#include "testing/account_server.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "text/base64.h"
#include "viewmodel/cloud_views.h"

namespace ostrakon::cloud {
namespace {

using ostrakon::testing::AccountFault;
using ostrakon::testing::AccountPeer;
using ostrakon::testing::MemorySecretStore;
using test::error_text_of;

constexpr KdfParams kTestParams{8192, 4, 1};
// Mixed case on purpose: the store and the status have to return the address exactly as typed.
const std::string kEmail = "User@Example.com";
// Not ASCII, so the derivation is run on multi-byte text in almost every test here.
const std::string kPassword = "пароль 1";
const DeviceInfo kDevice{"box", "linux", std::nullopt};

const char* kSessionKeys[] = {kSecretEncKey, kSecretRefresh, kSecretAccess,
                              kSecretEmail,  kSecretDevice,  kSecretServerUrl};

// The test and the service share one secret store. That lets a test read what a flow stored,
// remove single keys or make the store fail under a running session.
class AccountServicePeer : public ::testing::Test {
 protected:
  // Runs after all members are built, so the peer already has an address. The trailing slash must
  // be gone from the stored URL, which the link test compares with the bare base.
  AccountServicePeer() { service.set_base_url(peer.server.base() + "/"); }

  // A registered account with this device signed in; answers the code.
  std::string linked() {
    return std::string(service.link(kEmail, kPassword, "RUB", kDevice).recovery_code.view());
  }
  std::map<std::string, std::string> stored() const { return secrets->snapshot(); }
  size_t requests_to(const std::string& line) const {
    size_t n = 0;
    // The comparison yields 0 or 1, so n counts exact matches of the whole request line.
    for (const auto& l : peer.server.request_lines()) n += l == line;
    return n;
  }

  AccountPeer peer;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  AccountService service{secrets, kTestParams};
};

// The second service shares nothing with the first except the device id, so an equal key can only
// have been recovered from the server's reply with the password.
TEST_F(AccountServicePeer, LinkStoresTheSixSecretsAndLoginFindsTheSameKey) {
  const auto code = linked();
  EXPECT_EQ(code.size(), 39u);
  auto s = stored();
  for (const char* key : kSessionKeys) EXPECT_TRUE(s.count(key)) << key;
  EXPECT_EQ(s[kSecretEmail], kEmail);
  EXPECT_EQ(s[kSecretServerUrl], peer.server.base());
  const auto key = service.enc_key();

  // A second sign-in on the same computer presents the id it was given.
  AccountService fresh(std::make_shared<MemorySecretStore>(
                           std::map<std::string, std::string>{{kSecretDevice, s[kSecretDevice]}}),
                       kTestParams);
  fresh.set_base_url(peer.server.base());
  // kDevice has no id of its own. The id found in the request below was therefore taken from the
  // store by the service.
  fresh.login(kEmail, kPassword, kDevice);
  EXPECT_TRUE(fresh.enc_key() == key);
  EXPECT_EQ(fresh.secret(kSecretDevice), s[kSecretDevice]);
  const auto log = peer.server.log();
  // Login is the last request a sign-in makes, so the end of the log is the body to inspect.
  EXPECT_NE(log.back().find("\"deviceId\":\"" + s[kSecretDevice] + "\""), std::string::npos);
}

TEST_F(AccountServicePeer, AFailedSignInLeavesTheSessionAsItWas) {
  linked();
  // A full copy of the store and the key, compared after each case. A failure that wrote only some
  // of the keys would show up as a difference.
  const auto before = stored();
  const auto key = service.enc_key();
  // The error field is only a prefix, because the text after "account: kdf: " varies. login_sent
  // tells how far the sign-in may get before it stops.
  struct Case {
    const char* name;
    std::string password;
    std::optional<AccountFault> fault;
    std::string error;
    bool login_sent;
  };
  // A sign-in first asks prelogin for the salt and the cost parameters, then derives the hash and
  // sends the login. Bad parameters from prelogin must stop it before anything derived from the
  // password goes out. The login reply brings parameters again, and these are checked again: there
  // the login was sent, but nothing may be stored.
  const Case cases[] = {
      {"wrong password", "wrong", std::nullopt, "account: сервер 401: invalid credentials", true},
      {"cheap parameters", kPassword,
       AccountFault{
           "POST", "/auth/prelogin", 1, 200,
           R"({"kdfSalt":"AAAAAAAAAAAAAAAAAAAAAA==","kdfParams":{"mCost":8,"tCost":1,"pCost":1}})"},
       "account: kdf: ", false},
      {"huge parameters", kPassword,
       AccountFault{
           "POST", "/auth/prelogin", 1, 200,
           R"({"kdfSalt":"AAAAAAAAAAAAAAAAAAAAAA==","kdfParams":{"mCost":4294967295,"tCost":4294967295,"pCost":16777215}})"},
       "account: kdf: ", false},
      {"hostile login reply", kPassword,
       AccountFault{
           "POST", "/auth/login", 1, 200,
           R"({"accessToken":"a","refreshToken":"r","deviceId":"d","wrappedEncKeyMaster":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","kdfSalt":"AAAAAAAAAAAAAAAAAAAAAA==","kdfParams":{"mCost":4294967295,"tCost":1,"pCost":1}})"},
       "account: kdf: ", true},
      {"login refused", kPassword, AccountFault{"POST", "/auth/login", 1, 503, ""},
       "account: сервер 503: 503 Service Unavailable", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.server.clear_log();
    // The wrong password case has no fault, since the peer refuses it by itself.
    if (c.fault) peer.server.fault(*c.fault);
    const auto error = error_text_of([&] { service.login(kEmail, c.password, kDevice); });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(requests_to("POST /auth/login HTTP/1.1"), c.login_sent ? 1u : 0u);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(service.enc_key() == key);
  }
}

TEST_F(AccountServicePeer, AccessIsRefreshedOnceAndRepeatedOnce) {
  linked();
  // An expired token: one refresh, one repeat.
  peer.server.expire_access();
  peer.server.clear_log();
  // Copied before the call, because the refresh replaces the stored token.
  const auto old_access = *service.secret(kSecretAccess);
  EXPECT_EQ(service.devices().size(), 1u);
  // Shared by the next scenario, which has to produce the same three requests although it ends in
  // an error.
  const std::vector<std::string> once = {
      "GET /auth/devices HTTP/1.1", "POST /auth/refresh HTTP/1.1", "GET /auth/devices HTTP/1.1"};
  EXPECT_EQ(peer.server.request_lines(), once);
  EXPECT_NE(*service.secret(kSecretAccess), old_access);

  // A call that answers 401 again after the refresh: that second refusal.
  peer.server.clear_log();
  // The 2 makes the fault answer two requests. The stored token is fresh by now, so both refusals
  // come from the fault: the first triggers the refresh, the second ends the call.
  peer.server.fault({"GET", "/auth/devices", 2, 401, R"({"error":"nope"})"});
  EXPECT_EQ(error_text_of([&] { service.devices(); }), "account: сервер 401: nope");
  EXPECT_EQ(peer.server.request_lines(), once);
  // A call refused after a successful refresh does not sign the user out; the session stays
  // stored.
  EXPECT_TRUE(service.secret(kSecretEmail));

  // No stored access token: a refresh first, and another after a 401.
  secrets->remove(kSecretAccess);
  peer.server.clear_log();
  // One faulted answer. The refresh made up front for the missing token does not use up the one
  // allowed after a 401, which gives four requests in all.
  peer.server.fault({"GET", "/auth/subscription", 1, 401, ""});
  EXPECT_EQ(service.subscription().plan, "beta");
  const std::vector<std::string> twice = {
      "POST /auth/refresh HTTP/1.1", "GET /auth/subscription HTTP/1.1",
      "POST /auth/refresh HTTP/1.1", "GET /auth/subscription HTTP/1.1"};
  EXPECT_EQ(peer.server.request_lines(), twice);
}

// The three cases run against one session, so the refused one has to stay last: it clears what the
// other two need.
TEST_F(AccountServicePeer, ARefusedRefreshSignsOutAndOtherFailuresDoNot) {
  linked();
  struct Case {
    const char* name;
    AccountFault fault;
    std::string error;
    bool signed_out;
  };
  const Case cases[] = {
      {"server error",
       {"POST", "/auth/refresh", 1, 500, ""},
       "account: сервер 500: 500 Internal Server Error",
       false},
      {"undecodable",
       {"POST", "/auth/refresh", 1, 200, "{}"},
       "account: сеть: error decoding response body: missing field `accessToken`",
       false},
      {"refused",
       {"POST", "/auth/refresh", 1, 401, R"({"error":"revoked"})"},
       "account: аккаунт не привязан",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.server.fault(c.fault);
    // Called directly, without a request that needs a token, so just the handling of the refresh
    // answer is tested.
    EXPECT_EQ(error_text_of([&] { service.refresh_access(service.client()); }), c.error);
    // The email stands for the whole session: it must survive a server error or a broken answer
    // and be gone after a 401.
    EXPECT_EQ(service.secret(kSecretEmail).has_value(), !c.signed_out);
  }
  EXPECT_TRUE(stored().empty());
  // The key cached in memory has to go together with the stored one, or the service would go on
  // answering with it after signing out.
  EXPECT_EQ(error_text_of([&] { service.enc_key(); }), "account: аккаунт не привязан");

  // No refresh token: NotLinked, nothing else touched.
  secrets->set(kSecretEmail, kEmail);
  peer.server.clear_log();
  EXPECT_EQ(error_text_of([&] { service.refresh_access(service.client()); }),
            "account: аккаунт не привязан");
  // Unlike a refresh refused by the server, a missing refresh token clears nothing, and no request
  // is made.
  EXPECT_EQ(service.secret(kSecretEmail), kEmail);
  EXPECT_TRUE(peer.server.log().empty());
}

TEST_F(AccountServicePeer, SessionWritesAndDeletesStopAtTheFirstFailingKey) {
  // Only the keys from the email on have old values. After a failed write the store then shows
  // which keys were reached.
  const std::map<std::string, std::string> old = {{kSecretEmail, "old@example.com"},
                                                  {kSecretDevice, "dev-old"},
                                                  {kSecretServerUrl, "https://old.example"}};
  for (const auto& [k, v] : old) secrets->set(k, v);
  const LoginResp reply{"at", "rt", "dev-new", "w", "s", kTestParams};
  const crypto::SecretBytes key(std::string(32, 'k'));
  // The email is written after the data key and both tokens, so failing it splits the write in the
  // middle.
  secrets->fail_key(kSecretEmail);
  EXPECT_EQ(error_text_of([&] { service.store_session(kEmail, "https://new", reply, key); }),
            "account: keychain: invalid argument: keyring set: simulated keychain failure");
  // No rollback: the first three keys hold the new values, while the email, device and server URL
  // keep the old ones.
  auto s = stored();
  EXPECT_EQ(s[kSecretEncKey], text::base64_encode(std::string(32, 'k')));
  EXPECT_EQ(s[kSecretRefresh], "rt");
  EXPECT_EQ(s[kSecretAccess], "at");
  for (const auto& [k, v] : old) EXPECT_EQ(s[k], v) << k;

  secrets->clear_failures();
  service.store_session(kEmail, "https://new", reply, key);
  // The second attempt writes over the half-finished one and also fills the cache that the failing
  // delete below is checked against.
  EXPECT_TRUE(service.enc_key() == key);
  secrets->fail_key(kSecretEmail);
  EXPECT_EQ(error_text_of([&] { service.clear_session(); }),
            "account: keychain: invalid argument: keyring: simulated keychain failure");
  s = stored();
  // Deletion goes in the same order as writing: the three keys before the email are gone, the
  // email and those after it remain.
  EXPECT_FALSE(s.count(kSecretEncKey) || s.count(kSecretRefresh) || s.count(kSecretAccess));
  EXPECT_TRUE(s.count(kSecretEmail) && s.count(kSecretDevice) && s.count(kSecretServerUrl));
  // The cache keeps its key until every delete succeeded.
  EXPECT_TRUE(service.enc_key() == key);
  secrets->clear_failures();
  // Three of the keys are already missing at this point, so deleting an absent key must not count
  // as a failure.
  service.clear_session();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(error_text_of([&] { service.enc_key(); }), "account: аккаунт не привязан");
}

// Status treats the two sources differently: trouble with the server only leaves fields empty,
// while trouble with the secret store is thrown.
TEST_F(AccountServicePeer, StatusAsksTheServerOnlyWhenLinkedAndConfigured) {
  using viewmodel::to_account_status_vm;
  using viewmodel::to_json;
  // Configured, not linked: no request.
  EXPECT_EQ(
      json::dump(to_json(to_account_status_vm(service.status()))),
      R"({"configured":true,"linked":false,"email":null,"subscription":null,"lastSyncAt":null})");
  EXPECT_TRUE(peer.server.log().empty());

  linked();
  auto vm = service.status();
  EXPECT_TRUE(vm.linked);
  ASSERT_TRUE(vm.subscription);
  EXPECT_EQ(vm.subscription->currency, "RUB");
  // Nothing has been pushed yet, so there is no vault whose time could be reported.
  EXPECT_EQ(vm.last_sync_at, std::nullopt);

  // Failures of either request only leave nulls.
  peer.server.fault({"GET", "/auth/subscription", 1, 500, ""});
  // Valid JSON of the wrong shape under status 200. It has to count as a failure just as the 500
  // above does.
  peer.server.fault({"GET", "/auth/vault/meta", 1, 200, "[]"});
  vm = service.status();
  EXPECT_TRUE(vm.linked && vm.configured);
  EXPECT_FALSE(vm.subscription);
  EXPECT_FALSE(vm.last_sync_at);

  // A refresh refused inside status: this answer still says linked, the next
  // does not.
  peer.server.expire_access();
  // With the access token expired, the status request triggers a refresh, and the revoked token
  // gets that refused, which clears the session while the answer is still being put together.
  peer.server.revoke_refresh();
  vm = service.status();
  EXPECT_TRUE(vm.linked);
  // The email was read before the session was cleared, so this answer still shows it.
  EXPECT_EQ(vm.email, kEmail);
  EXPECT_FALSE(service.status().linked);

  // Linked but not configured: no request at all.
  AccountService unconfigured(std::make_shared<MemorySecretStore>(
                                  std::map<std::string, std::string>{{kSecretEmail, kEmail}}),
                              kTestParams);
  // The log still holds the requests of the linked service above, which would hide whether the
  // unconfigured one sent anything.
  peer.server.clear_log();
  EXPECT_EQ(
      json::dump(to_json(to_account_status_vm(unconfigured.status()))),
      R"({"configured":false,"linked":true,"email":"User@Example.com","subscription":null,"lastSyncAt":null})");
  EXPECT_TRUE(peer.server.log().empty());
  // Makes the store itself fail. Reporting this as "not linked" would pass a broken keychain off
  // as a signed-out user.
  secrets->set_failing(true);
  EXPECT_EQ(error_text_of([&] { service.status(); }),
            "account: keychain: invalid argument: keyring get: simulated keychain failure");
}

TEST_F(AccountServicePeer, LogoutClearsLocallyWhateverTheServerSays) {
  ostrakon::testing::LogCapture logs;
  linked();
  // The failure reaches only the log. The local session must be cleared anyway, or a server that
  // is down would keep the user signed in.
  peer.server.fault({"POST", "/auth/logout", 1, 500, R"({"error":"down"})"});
  service.logout();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(logs.count("sync: logout на сервере не удался, выходим локально: сервер 500: down"),
            1u);
  // Again: nothing to tell the server, nothing to clear.
  peer.server.clear_log();
  service.logout();
  EXPECT_TRUE(peer.server.log().empty());
  // Still the one record from the first logout, so the second call logged nothing under this
  // prefix.
  EXPECT_EQ(logs.count("sync: logout"), 1u);
}

TEST_F(AccountServicePeer, DeleteAndPasswordChangeCheckThePasswordFirst) {
  linked();
  // The refusal comes from the server, and the local session may be cleared only after it agreed
  // to the deletion.
  EXPECT_EQ(error_text_of([&] { service.delete_account(kEmail, "wrong"); }),
            "account: сервер 403: wrong password");
  EXPECT_TRUE(service.secret(kSecretEmail));
  // Taken after the refused deletion, so the comparison below covers the refused password change
  // alone.
  const auto before = stored();
  EXPECT_EQ(error_text_of([&] { service.change_password(kEmail, "wrong", "new", kDevice); }),
            "account: сервер 401: invalid credentials");
  EXPECT_EQ(stored(), before);

  // The data key must outlive a password change. A new key would leave an already uploaded vault
  // unreadable.
  const auto key = service.enc_key();
  service.change_password(kEmail, kPassword, "новый", kDevice);
  // Starts with an empty store, so its key has to come from the server under the new password. The
  // old password must fail first.
  AccountService other(std::make_shared<MemorySecretStore>(), kTestParams);
  other.set_base_url(peer.server.base());
  EXPECT_EQ(error_text_of([&] { other.login(kEmail, kPassword, kDevice); }),
            "account: сервер 401: invalid credentials");
  other.login(kEmail, "новый", kDevice);
  EXPECT_TRUE(other.enc_key() == key);

  service.delete_account(kEmail, "новый");
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(peer.server.account(kEmail).is_null());
}

TEST_F(AccountServicePeer, RecoveryWithAWrongCodeSendsNoCompletion) {
  const auto code = linked();
  const auto key = service.enc_key();
  // Clears the key from both the store and the cache, so the recovery has nothing local to fall
  // back on.
  service.clear_session();
  peer.server.clear_log();
  std::string wrong = code;
  // Swaps the first character for one that is sure to differ: "a" becomes "b", anything else
  // becomes "a". The code keeps its length and is wrong in a single place.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(error_text_of([&] { service.recover(kEmail, wrong, "x"); }),
            "account: сбой расшифровки (неверный ключ или повреждённые данные)");
  // A wrong code shows up locally, when the decryption fails. Sending the completion regardless
  // could replace the password without the data key having been recovered.
  EXPECT_EQ(requests_to("POST /auth/recover-complete HTTP/1.1"), 0u);
  EXPECT_TRUE(stored().empty());

  // The correct code still works after the failed attempt, and the call leaves this device signed
  // in with the original key.
  service.recover(kEmail, code, "после восстановления");
  EXPECT_TRUE(service.enc_key() == key);
  EXPECT_EQ(service.secret(kSecretEmail), kEmail);
  AccountService other(std::make_shared<MemorySecretStore>(), kTestParams);
  other.set_base_url(peer.server.base());
  other.login(kEmail, "после восстановления", kDevice);
  EXPECT_TRUE(other.enc_key() == key);
}

TEST_F(AccountServicePeer, TheVaultGoesToTheServerUnderTheSession) {
  EXPECT_EQ(error_text_of([&] {
              AccountService none(std::make_shared<MemorySecretStore>(), kTestParams);
              none.push_vault("{}", 0);
            }),
            "account: аккаунт не привязан");
  linked();
  // Linked, but nothing uploaded: an empty result and not an error.
  EXPECT_FALSE(service.pull_vault());
  const auto first = service.push_vault(R"({"theme":"dark"})", 0);
  const auto* saved = std::get_if<VaultPush::Saved>(&first.outcome);
  ASSERT_TRUE(saved);
  const auto key_b64 = text::base64_encode(service.enc_key().view());
  // The peer opens the stored vault with the key taken from this service, which shows that the
  // upload was encrypted under the session's data key.
  EXPECT_EQ(peer.server.open_vault(kEmail, key_b64).at("plaintext"), R"({"theme":"dark"})");
  const auto blob = service.pull_vault();
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->plaintext.view(), R"({"theme":"dark"})");
  EXPECT_EQ(blob->version, saved->version);
  // One more than the saved version, a number this server has not handed out. A base that is ahead
  // conflicts just like one that is behind.
  const auto stale = service.push_vault(R"({"theme":"light"})", saved->version + 1);
  const auto* conflict = std::get_if<VaultPush::Conflict>(&stale.outcome);
  ASSERT_TRUE(conflict);
  // The conflict arrives already decrypted and holds the server's text, so the refused "light"
  // upload did not overwrite it.
  EXPECT_EQ(conflict->plaintext.view(), R"({"theme":"dark"})");
}

}  // namespace
}  // namespace ostrakon::cloud
