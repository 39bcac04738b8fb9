// The account client against the loopback account server: what goes out on
// the wire, and what every hostile or broken answer becomes.
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/keys.h"
#include "core/tests/cloud/support/account_support.h"
#include "testing/account_server.h"
#include "testing/https_fixture.h"
#include "testing/log_capture.h"

namespace ostrakon::cloud {
namespace {

using ostrakon::testing::AccountFault;
using ostrakon::testing::AccountPeer;
using test::error_text_of;

// Cheap but above the floors a client accepts from a server.
constexpr KdfParams kTestParams{8192, 4, 1};
const std::string kEmail = "user@example.com";
const std::string kPassword = "correct horse";

// GoogleTest builds a new fixture object for each test, so every test below has its own peer and
// client and starts from an empty request log.
class AccountClientPeer : public ::testing::Test {
 protected:
  // Registers the account and signs in once; answers the login reply.
  LoginResp registered() {
    // The password goes only into the key derivation. The client is handed the resulting material,
    // and auth_hash is what later stands in for the password at login.
    auto reg = build_registration_with(kPassword, kTestParams);
    client.register_account(kEmail, "KZT", reg.material);
    // Kept in the fixture because the wire test compares the login body with this exact value.
    auth_hash = reg.material.auth_hash;
    return client.login(kEmail, auth_hash, {"box", "linux", std::nullopt});
  }

  // Must stay declared before client: members are initialised in declaration order, and the
  // client's initialiser reads the address of the running peer.
  AccountPeer peer;
  // The extra slash is deliberate. The expected request lines start with a single slash, as in
  // "/auth/register", so a client that merely joined base and path would fail the comparison.
  AccountClient client{peer.server.base() + "/"};
  std::string auth_hash;
};

// The calls run in the same order as the expected list further down, and registered() supplies its
// first two entries. Adding, removing or moving a call here means changing that list too.
TEST_F(AccountClientPeer, EveryCallSendsItsMethodPathHeadersAndBody) {
  const auto login = registered();
  EXPECT_FALSE(login.access_token.empty());
  EXPECT_EQ(login.kdf_params, kTestParams);
  const auto pre = client.prelogin(kEmail);
  EXPECT_EQ(pre.kdf_params, kTestParams);
  // Nothing has been uploaded yet, so both the vault and its meta answer as empty optionals
  // instead of throwing.
  EXPECT_EQ(client.get_vault(login.access_token), std::nullopt);
  EXPECT_FALSE(client.vault_meta(login.access_token).has_value());
  // Base version 0 is what a first upload passes when the server holds no vault.
  const auto saved = client.put_vault(login.access_token, 0, "Y3Q=", "bm9uY2U=");
  ASSERT_TRUE(saved.as_saved());
  // Repeats base version 0 after the first upload moved the vault on. The outcome is a conflict
  // value, not an exception.
  const auto stale = client.put_vault(login.access_token, 0, "eA==", "bm9uY2U=");
  ASSERT_TRUE(stale.as_conflict());
  // The conflict carries the version, ciphertext and nonce of the first upload. If "eA==" showed
  // up here, the stale write would have replaced the stored vault.
  EXPECT_EQ(stale.as_conflict()->current,
            (VaultResp{saved.as_saved()->version, "Y3Q=", "bm9uY2U="}));
  EXPECT_EQ(client.vault_meta(login.access_token)->version, saved.as_saved()->version);
  const auto devices = client.list_devices(login.access_token);
  // One device, because registered() signed in exactly once.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, login.device_id);
  EXPECT_EQ(devices[0].name, "box");
  EXPECT_TRUE(client.cancel_subscription(login.access_token).cancel_at_period_end);
  EXPECT_FALSE(client.resume_subscription(login.access_token).cancel_at_period_end);
  EXPECT_EQ(client.get_subscription(login.access_token).currency, "KZT");
  EXPECT_FALSE(client.refresh(login.refresh_token).access_token.empty());
  client.logout(login.access_token);

  // Read after the last call, so both hold all fourteen requests. The log keeps the call order,
  // which is why log[1] below is the login made by registered().
  const auto log = peer.server.log();
  const auto lines = peer.server.request_lines();
  const std::vector<std::string> expected = {"POST /auth/register HTTP/1.1",
                                             "POST /auth/login HTTP/1.1",
                                             "POST /auth/prelogin HTTP/1.1",
                                             "GET /auth/vault HTTP/1.1",
                                             "GET /auth/vault/meta HTTP/1.1",
                                             "PUT /auth/vault HTTP/1.1",
                                             "PUT /auth/vault HTTP/1.1",
                                             "GET /auth/vault/meta HTTP/1.1",
                                             "GET /auth/devices HTTP/1.1",
                                             "POST /auth/subscription/cancel HTTP/1.1",
                                             "POST /auth/subscription/resume HTTP/1.1",
                                             "GET /auth/subscription HTTP/1.1",
                                             "POST /auth/refresh HTTP/1.1",
                                             "POST /auth/logout HTTP/1.1"};
  // Comparing the whole vector also catches a surplus request, such as a silent retry, which a
  // search for single lines would miss.
  EXPECT_EQ(lines, expected);
  for (const auto& raw : log) {
    // The text up to the first line break is the request line, so a failed check names the call it
    // belongs to.
    SCOPED_TRACE(raw.substr(0, raw.find("\r\n")));
    std::string agent, type, authz;
    EXPECT_TRUE(ostrakon::testing::find_header(raw, "User-Agent", &agent));
    EXPECT_EQ(agent, "ostrakon/0.3.9");
    // Content-Type must be present exactly when there is a body. Both directions are checked: a
    // body without the header fails, and so does the header on an empty request.
    const bool has_body = !ostrakon::testing::request_body(raw).empty();
    EXPECT_EQ(ostrakon::testing::find_header(raw, "Content-Type", &type), has_body);
    if (has_body) {
      EXPECT_EQ(type, "application/json");
    }
    // Register, login, prelogin and refresh match none of these paths, so for them the check below
    // demands that no Authorization header is sent at all.
    const bool bearer = raw.find("/auth/vault") != std::string::npos ||
                        raw.find("/auth/devices") != std::string::npos ||
                        raw.find("/auth/subscription") != std::string::npos ||
                        raw.find("/auth/logout") != std::string::npos;
    EXPECT_EQ(ostrakon::testing::find_header(raw, "Authorization", &authz), bearer);
    if (bearer) {
      // rfind with position 0 matches only at the start, which makes this a prefix test. The rest
      // of the token differs from run to run and is not pinned.
      EXPECT_EQ(authz.rfind("Bearer at-", 0), 0u);
    }
  }
  // A device without an id: exactly four keys.
  EXPECT_EQ(ostrakon::testing::request_body(log[1]),
            R"({"email":"user@example.com","authHash":")" + auth_hash +
                R"(","deviceName":"box","platform":"linux"})");
}

// The steps share one account and one session, so their order matters: the calls that need a live
// access token come before expire_access(), and the refresh token is revoked last.
TEST_F(AccountClientPeer, ServerRefusalsCarryTheirStatusAndMessage) {
  const auto login = registered();
  auto reg = build_registration_with(kPassword, kTestParams);
  // The email was already registered by registered(), so the second attempt is refused whatever
  // the currency.
  EXPECT_EQ(error_text_of([&] { client.register_account(kEmail, "RUB", reg.material); }),
            "account: сервер 409: email already registered");
  EXPECT_EQ(error_text_of([&] {
              client.login(kEmail, "wrong", {"box", "linux", std::nullopt});
            }),
            "account: сервер 401: invalid credentials");
  // A refused deletion has to leave the account in place, since the steps after it still use it.
  EXPECT_EQ(error_text_of([&] { client.delete_account(login.access_token, "wrong"); }),
            "account: сервер 403: wrong password");
  EXPECT_EQ(error_text_of([&] { client.revoke_device(login.access_token, "dev-none"); }),
            "account: сервер 404: unknown device");
  // Replaces the account's subscription with a canceled one. The upload that follows is then
  // refused with a fixed text that has no status number, unlike the other refusals in this test.
  peer.server.set_subscription(kEmail, {{"plan", "free"},
                                        {"status", "canceled"},
                                        {"isBeta", false},
                                        {"priceCents", 0},
                                        {"currency", "KZT"},
                                        {"currentPeriodEnd", "x"},
                                        {"cancelAtPeriodEnd", false}});
  EXPECT_EQ(error_text_of([&] { client.put_vault(login.access_token, 0, "Y3Q=", "bm9uY2U="); }),
            "account: нужна активная подписка");
  peer.server.expire_access();
  EXPECT_EQ(error_text_of([&] { client.list_devices(login.access_token); }),
            "account: сервер 401: invalid access token");
  peer.server.revoke_refresh();
  EXPECT_EQ(error_text_of([&] { client.refresh(login.refresh_token); }),
            "account: сервер 401: invalid refresh token");
}

TEST_F(AccountClientPeer, HostileAnswersBecomeNetworkErrorsOrTheStatusLine) {
  const auto login = registered();
  struct Case {
    const char* name;
    AccountFault fault;
    std::string error;
  };
  const std::string path = "/auth/subscription";
  // An error status whose body holds no usable message falls back to the number and its standard
  // phrase, so 502 gives "502 Bad Gateway", while 418 gives a placeholder. A 200 that cannot be
  // decoded is reported as a network error instead.
  const Case cases[] = {
      {"HTML 502",
       {"GET", path, 1, 502, "<html><body>Bad gateway</body></html>"},
       "account: сервер 502: 502 Bad Gateway"},
      {"missing key",
       {"GET", path, 1, 200, R"({"plan":"p"})"},
       "account: сеть: error decoding response body: missing field `status`"},
      {"wrong type",
       {"GET", path, 1, 200,
        R"({"plan":"p","status":"s","isBeta":1,"priceCents":0,"currency":"c","currentPeriodEnd":"e","cancelAtPeriodEnd":false})"},
       "account: сеть: error decoding response body: invalid type: integer `1`, expected a "
       "boolean"},
      {"repeated key",
       {"GET", path, 1, 200,
        R"({"plan":"p","status":"s","isBeta":true,"isBeta":false,"priceCents":0,"currency":"c","currentPeriodEnd":"e","cancelAtPeriodEnd":false})"},
       "account: сеть: error decoding response body: duplicate field `isBeta`"},
      {"not JSON",
       {"GET", path, 1, 200, "plain text"},
       "account: сеть: error decoding response body: expected value"},
      {"deep nesting",
       {"GET", path, 1, 200, std::string(100000, '[')},
       "account: сеть: error decoding response body: recursion limit exceeded"},
      {"error body as a list",
       {"GET", path, 1, 418, R"(["error"])"},
       "account: сервер 418: 418 <unknown status code>"},
      {"redirect",
       {"GET", path, 1, 302, "", {{"Location", "/auth/devices"}}},
       "account: сервер 302: 302 Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of registered() and of the previous case, so that the count of one below
    // covers this case alone.
    peer.server.clear_log();
    peer.server.fault(c.fault);
    EXPECT_EQ(error_text_of([&] { client.get_subscription(login.access_token); }), c.error);
    // Nothing is retried and no redirect is followed.
    EXPECT_EQ(peer.server.request_lines().size(), 1u);
  }

  AccountFault huge{"GET", path};
  // 64u << 20 is 67108864 bytes, eight times the 8388608 bytes named in the expected error.
  huge.size = 64u << 20;
  peer.server.fault(huge);
  EXPECT_EQ(error_text_of([&] { client.get_subscription(login.access_token); }),
            "account: сеть: response body exceeds 8388608 bytes");

  AccountFault drop{"GET", path};
  // Only the prefix of the error is compared further down, as the remaining text comes from the
  // transport layer.
  drop.drop = true;
  peer.server.fault(drop);
  const auto dropped = error_text_of([&] { client.get_subscription(login.access_token); });
  EXPECT_EQ(dropped.rfind("account: сеть: ", 0), 0u) << dropped;
  // The server is fine afterwards.
  EXPECT_EQ(client.get_subscription(login.access_token).plan, "beta");
}

TEST_F(AccountClientPeer, AStallEndsAtTheTimeOut) {
  const auto login = registered();
  ClientOptions quick;
  // Shorter than the stall of 5 set below, so the client has to give up before the answer arrives.
  // The sign-in used the fixture's client and is not affected by this limit.
  quick.timeout = std::chrono::seconds(1);
  AccountClient impatient(peer.server.base(), quick);
  AccountFault stall{"GET", "/auth/devices"};
  stall.stall = 5;
  peer.server.fault(stall);
  // Waited out, the stall would end in the server's answer, not this error.
  const auto error = error_text_of([&] { impatient.list_devices(login.access_token); });
  EXPECT_EQ(error.rfind("account: сеть: Timeout was reached", 0), 0u) << error;
}

// registered() is not called here, so even a single logged request would come from one of the two
// clients under test.
TEST_F(AccountClientPeer, AnUntrustedServerOrAPlainAddressGetsNothing) {
  ClientOptions other_ca;
  // The server's certificate does not verify against this CA file, so the connection fails before
  // a request is sent.
  other_ca.ca_file = peer.certs.self_signed_cert;
  const AccountClient untrusted(peer.server.base(), other_ca);
  const auto tls = error_text_of([&] { untrusted.prelogin(kEmail); });
  EXPECT_EQ(tls.rfind("account: сеть: ", 0), 0u) << tls;
  // Same host and port as the real server, only the scheme differs. The refusal therefore comes
  // from the address check and not from an unreachable port.
  const AccountClient plain("http://localhost:" + std::to_string(peer.server.port()));
  EXPECT_EQ(error_text_of([&] { plain.prelogin(kEmail); }),
            "account: сеть: only https:// addresses are allowed");
  EXPECT_TRUE(peer.server.log().empty());
}

TEST_F(AccountClientPeer, ARefusedClientOptionFailsInsteadOfRunningUnbounded) {
  // Created before the client, so the record is caught whether it is written during construction
  // or at the first call.
  ostrakon::testing::LogCapture logs;
  ClientOptions broken;
  // libcurl refuses option texts over 8 MB.
  broken.user_agent = std::string(9'000'000, 'a');
  // Construction stands outside error_text_of and so must not throw. The stored failure surfaces
  // at the first call instead.
  const AccountClient c(peer.server.base(), broken);
  EXPECT_EQ(error_text_of([&] { c.prelogin(kEmail); }), "account: сеть: cannot set the user agent");
  EXPECT_EQ(logs.count("account: не собрать HTTP-клиент с таймаутами (cannot set the user agent) — "
                       "дефолтный"),
            1u);
  EXPECT_TRUE(peer.server.log().empty());
}

// Left unescaped, "../account" would turn the path into /auth/account once dot segments are
// resolved, and a delete meant for a device would address the account.
TEST_F(AccountClientPeer, ADeviceIdTravelsAsOneSegment) {
  const auto login = registered();
  peer.server.clear_log();
  for (const char* id : {"../account", "a/b?c#d"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_text_of([&] { client.revoke_device(login.access_token, id); }),
              "account: сервер 404: unknown device");
  }
  // An empty id is refused before sending, which is why the expected list holds two requests and
  // not three.
  EXPECT_EQ(error_text_of([&] { client.revoke_device(login.access_token, ""); }),
            "account: неверный формат: device_id: пустой идентификатор");
  // Dots are escaped as well as slashes, "?" and "#". Escaping the slash alone would leave ".."
  // readable as a dot segment.
  const std::vector<std::string> expected = {"DELETE /auth/devices/%2E%2E%2Faccount HTTP/1.1",
                                             "DELETE /auth/devices/a%2Fb%3Fc%23d HTTP/1.1"};
  EXPECT_EQ(peer.server.request_lines(), expected);
  // The account is still there, and revoking its device by id works.
  EXPECT_FALSE(peer.server.account(kEmail).is_null());
  // Revoking the device of the current session also ends its access token, so this has to be the
  // last step.
  client.revoke_device(login.access_token, login.device_id);
  EXPECT_EQ(error_text_of([&] { client.list_devices(login.access_token); }),
            "account: сервер 401: invalid access token");
}

}  // namespace
}  // namespace ostrakon::cloud
