// What the account client writes and how it reads answers, without a
// server: request bodies byte for byte, the strict reply records, the
// mapping of statuses and bodies to results and errors, the device path
// segment, the device name and the device list.
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/cloud.h"
#include "core/tests/cloud/support/account_support.h"
#include "viewmodel/cloud_views.h"

namespace ostrakon::cloud {
namespace {

using test::error_text_of;
using viewmodel::to_device_vms;

// Bodies are compared as dumped text, so a reordered key, an extra key or a null in place of an
// absent value fails the test. A missing device id drops the deviceId key altogether, while an
// empty device name is still written as an empty string.
TEST(AccountRequests, BodiesCarryTheirKeysInOrderAndNeverANullDeviceId) {
  // These initialisers are positional: salt, hash, wrap, then costs. The JSON puts the hash first,
  // so the expected texts also check that no field lands under another's key.
  const RewrapMaterial rewrap{"c2FsdA==", "aGFzaA==", "d3JhcA==", {65536, 3, 4}};
  // The six strings all differ, so two fields swapped in to_json would show up in the expected
  // text.
  RegistrationMaterial reg{"c2FsdA==", {65536, 3, 4}, "aGFzaA==", "bWFzdGVy",
                           "cnNhbHQ=", "cmVjb3Y=",    "cmhhc2g="};
  struct Case {
    const char* name;
    // An ordered object keeps keys as they were inserted; one that sorted its keys could not be
    // compared byte for byte here.
    json::Ordered body;
    const char* expected;
  };
  // The negative version is -(2^53 + 1), which a double cannot hold: a detour through floating
  // point would print it ending in 992 instead of 993. The email row keeps its blanks and
  // capitals, so serialising neither trims nor lowers the address. Change password and recover
  // complete end in the same four new* keys because both are built from the same rewrap material.
  const Case cases[] = {
      {"login without an id", to_json(LoginReq{"a@b.c", "h", "mac", "linux", std::nullopt}),
       R"({"email":"a@b.c","authHash":"h","deviceName":"mac","platform":"linux"})"},
      {"login with an id", to_json(LoginReq{"a@b.c", "h", "", "linux", "dev-1"}),
       R"({"email":"a@b.c","authHash":"h","deviceName":"","platform":"linux","deviceId":"dev-1"})"},
      {"register", to_json(RegisterReq{"a@b.c", "KZT", reg}),
       R"({"email":"a@b.c","currency":"KZT","kdfSalt":"c2FsdA==","kdfParams":{"mCost":65536,"tCost":3,"pCost":4},"authHash":"aGFzaA==","wrappedEncKeyMaster":"bWFzdGVy","recoverySalt":"cnNhbHQ=","wrappedEncKeyRecovery":"cmVjb3Y=","recoveryAuthHash":"cmhhc2g="})"},
      {"version zero", to_json(PutVaultReq{0, "Y3Q=", "bm9uY2U="}),
       R"({"expectedVersion":0,"ciphertext":"Y3Q=","nonce":"bm9uY2U="})"},
      {"negative version", to_json(PutVaultReq{-9007199254740993, "Y3Q=", "bm9uY2U="}),
       R"({"expectedVersion":-9007199254740993,"ciphertext":"Y3Q=","nonce":"bm9uY2U="})"},
      {"change password", to_json(ChangePwReq{rewrap}),
       R"({"newAuthHash":"aGFzaA==","newKdfSalt":"c2FsdA==","newKdfParams":{"mCost":65536,"tCost":3,"pCost":4},"newWrappedEncKeyMaster":"d3JhcA=="})"},
      {"recover complete", to_json(RecoverCompleteReq{"a@b.c", "cmE=", rewrap}),
       R"({"email":"a@b.c","recoveryAuthHash":"cmE=","newAuthHash":"aGFzaA==","newKdfSalt":"c2FsdA==","newKdfParams":{"mCost":65536,"tCost":3,"pCost":4},"newWrappedEncKeyMaster":"d3JhcA=="})"},
      {"refresh", to_json(RefreshReq{"rt"}), R"({"refreshToken":"rt"})"},
      {"auth hash", to_json(AuthHashReq{"h"}), R"({"authHash":"h"})"},
      {"email", to_json(EmailReq{" A@B.c "}), R"({"email":" A@B.c "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::dump(c.body), c.expected);
  }
}

// Fills in just the status and the body, which is what the reply functions under test are given to
// decide on.
net::HttpsResponse answer(long status, std::string body) { return {status, std::move(body)}; }

// A complete record that decodes. The failing rows below vary it by one key or one type, so each
// error has a single cause.
const char* kSubscription =
    R"({"plan":"pro","status":"active","isBeta":false,"priceCents":1500,"currency":"RUB","currentPeriodEnd":"2030-01-01","cancelAtPeriodEnd":true})";

// Two families of error are told apart here. A 2xx answer whose body cannot be decoded is reported
// as a network error with the decoder's reason, and any other status tested is reported as a
// server error with its number. The body of a refusal is searched only for a message.
TEST(AccountReplies, RecordsNeedEveryKeyWithItsTypeOnce) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    const char* error;  // "" when it decodes
  };
  // Unknown keys are skipped even when nested or repeated, but a repeated known key is refused
  // rather than letting one value win. 15.5 is not rounded to an integer. The 5000 open brackets
  // stop at the recursion limit before the decoder can reach the missing end of input. A refusal
  // uses the text under "error"; HTML, an empty body, a number there or a different key such as
  // "message" falls back to the status line, and 599, which has no standard name, gets a
  // placeholder.
  const Case cases[] = {
      {"complete", 200, kSubscription, ""},
      {"another 2xx", 201, kSubscription, ""},
      {"extra key", 200,
       R"({"extra":[1,{"x":null}],"extra":2,"plan":"pro","status":"active","isBeta":false,"priceCents":1500,"currency":"RUB","currentPeriodEnd":"2030-01-01","cancelAtPeriodEnd":true})",
       ""},
      {"missing isBeta", 200,
       R"({"plan":"pro","status":"active","priceCents":1500,"currency":"RUB","currentPeriodEnd":"x","cancelAtPeriodEnd":true})",
       "account: сеть: error decoding response body: missing field `isBeta`"},
      {"repeated key", 200,
       R"({"plan":"pro","plan":"free","status":"active","isBeta":false,"priceCents":1500,"currency":"RUB","currentPeriodEnd":"x","cancelAtPeriodEnd":true})",
       "account: сеть: error decoding response body: duplicate field `plan`"},
      {"price with a fraction", 200,
       R"({"plan":"pro","status":"active","isBeta":false,"priceCents":15.5,"currency":"RUB","currentPeriodEnd":"x","cancelAtPeriodEnd":true})",
       "account: сеть: error decoding response body: invalid type: floating point `15.5`, expected "
       "i64"},
      {"boolean as text", 200,
       R"({"plan":"pro","status":"active","isBeta":"no","priceCents":1,"currency":"RUB","currentPeriodEnd":"x","cancelAtPeriodEnd":true})",
       "account: сеть: error decoding response body: invalid type: string \"no\", expected a "
       "boolean"},
      {"array form", 200, R"(["pro","active",false,1,"RUB","x",true])",
       "account: сеть: error decoding response body: invalid type: sequence, expected struct "
       "SubscriptionResp"},
      {"not JSON", 200, "<html>ok</html>",
       "account: сеть: error decoding response body: expected value"},
      {"empty", 200, "", "account: сеть: error decoding response body: EOF while parsing a value"},
      {"deep nesting", 200, std::string(5000, '['),
       "account: сеть: error decoding response body: recursion limit exceeded"},
      {"refusal with a message", 403, R"({"error":"нет доступа"})",
       "account: сервер 403: нет доступа"},
      {"refusal with HTML", 502, "<html>bad gateway</html>",
       "account: сервер 502: 502 Bad Gateway"},
      {"refusal without a body", 500, "", "account: сервер 500: 500 Internal Server Error"},
      {"error that is not text", 400, R"({"error":42})", "account: сервер 400: 400 Bad Request"},
      {"unnamed status", 599, R"({"message":"x"})",
       "account: сервер 599: 599 <unknown status code>"},
      {"redirect", 302, "", "account: сервер 302: 302 Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // error_text_of gives an empty text when nothing is thrown, so rows that decode and rows that
    // fail share this one comparison.
    EXPECT_EQ(error_text_of([&] { parse(answer(c.status, c.body), subscription_resp_from_json); }),
              c.error);
  }
  // The loop only shows that this body raises no error; here the decoded values are checked as
  // well.
  const auto s = parse(answer(200, kSubscription), subscription_resp_from_json);
  // The two booleans differ, so reading isBeta and cancelAtPeriodEnd the wrong way round would
  // fail.
  EXPECT_EQ(s, (SubscriptionResp{"pro", "active", false, 1500, "RUB", "2030-01-01", true}));
}

// Each string value is a different letter, so a field filled from a neighbour's key is caught.
TEST(AccountReplies, LoginAndDeviceRecordsReadEveryField) {
  const auto login = parse(
      answer(
          200,
          R"({"accessToken":"a","refreshToken":"r","deviceId":"d","wrappedEncKeyMaster":"w","kdfSalt":"s","kdfParams":{"mCost":8192,"tCost":4,"pCost":1}})"),
      login_resp_from_json);
  EXPECT_EQ(login.access_token, "a");
  EXPECT_EQ(login.refresh_token, "r");
  EXPECT_EQ(login.device_id, "d");
  EXPECT_EQ(login.wrapped_enc_key_master, "w");
  EXPECT_EQ(login.kdf_salt, "s");
  EXPECT_EQ(login.kdf_params, (KdfParams{8192, 4, 1}));
  // An error inside the nested kdfParams comes out under the same prefix as one at the top level.
  // The -1 is refused, not wrapped round to 4294967295, which would otherwise become an enormous
  // cost.
  EXPECT_EQ(
      error_text_of([] {
        parse(answer(200, R"({"kdfSalt":"s","kdfParams":{"mCost":-1,"tCost":4,"pCost":1}})"),
              prelogin_resp_from_json);
      }),
      "account: сеть: error decoding response body: invalid value: integer `-1`, expected u32");

  const auto devices = parse(
      answer(
          200,
          R"({"devices":[{"id":"1","name":"n","platform":"p","createdAt":"c","lastSeenAt":"l"}]})"),
      devices_resp_from_json);
  // This must be an ASSERT: indexing an empty vector on the next line would be undefined
  // behaviour.
  ASSERT_EQ(devices.devices.size(), 1u);
  EXPECT_EQ(devices.devices[0], (DeviceResp{"1", "n", "p", "c", "l"}));
  // One incomplete entry fails the whole list; it is neither skipped nor given an empty
  // lastSeenAt.
  EXPECT_EQ(
      error_text_of([] {
        parse(answer(200, R"({"devices":[{"id":"1","name":"n","platform":"p","createdAt":"c"}]})"),
              devices_resp_from_json);
      }),
      "account: сеть: error decoding response body: missing field `lastSeenAt`");
}

// Storing a vault has three expected outcomes, chosen by status: 200 is saved, 409 is a conflict
// and 402 is a missing subscription. Unlike parse, put_vault_reply does not take other 2xx codes
// as success, so 201 and 204 are errors even though 201 carries a readable version.
TEST(AccountReplies, VaultStatusesDecideBeforeTheBody) {
  // The same body serves as the server's current vault in a conflict and as a plain read, and its
  // negative version must come through both unchanged.
  const std::string vault = R"({"version":-3,"ciphertext":"Y3Q=","nonce":"bm9uY2U="})";
  struct Case {
    const char* name;
    long status;
    std::string body;
    const char* error;
    // The version expected after a save; nullopt means the row does not look for one.
    std::optional<int64_t> saved;
    bool conflict;
  };
  // The 402 row gets a fixed text, and its "pay" message is dropped. A 409 counts as a conflict
  // only when its body decodes to a vault, because the conflict result hands that vault to the
  // caller; otherwise the decoding error is reported.
  const Case cases[] = {
      {"saved", 200, R"({"version":7})", "", 7, false},
      {"saved without a version", 200, R"({"v":7})",
       "account: сеть: error decoding response body: missing field `version`", std::nullopt, false},
      {"no subscription", 402, R"({"error":"pay"})", "account: нужна активная подписка",
       std::nullopt, false},
      {"conflict", 409, vault, "", std::nullopt, true},
      {"conflict unreadable", 409, R"({"error":"stale"})",
       "account: сеть: error decoding response body: missing field `version`", std::nullopt, false},
      {"stored without an answer", 204, "", "account: сервер 204: 204 No Content", std::nullopt,
       false},
      {"created", 201, R"({"version":7})", "account: сервер 201: 201 Created", std::nullopt, false},
      {"refused", 503, "", "account: сервер 503: 503 Service Unavailable", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the lambda so it outlives the call. It stays empty when put_vault_reply
    // throws, which the checks below test before dereferencing.
    std::optional<PutVaultResult> result;
    EXPECT_EQ(error_text_of([&] { result = put_vault_reply(answer(c.status, c.body)); }), c.error);
    if (c.saved) {
      ASSERT_TRUE(result && result->as_saved());
      EXPECT_EQ(result->as_saved()->version, *c.saved);
    }
    if (c.conflict) {
      ASSERT_TRUE(result && result->as_conflict());
      EXPECT_EQ(result->as_conflict()->current, (VaultResp{-3, "Y3Q=", "bm9uY2U="}));
    }
  }
  // For the vault reads 404 is an ordinary answer, an account with nothing stored, and becomes
  // nullopt whatever the body holds: "{}" here, an empty one for the metadata.
  EXPECT_EQ(vault_reply(answer(404, "{}")), std::nullopt);
  EXPECT_EQ(vault_reply(answer(200, vault)), (VaultResp{-3, "Y3Q=", "bm9uY2U="}));
  EXPECT_FALSE(vault_meta_reply(answer(404, "")).has_value());
  EXPECT_EQ(vault_meta_reply(answer(200, R"({"version":1,"updatedAt":"t"})"))->updated_at, "t");
  // Only the vault reads treat 404 as "none".
  EXPECT_EQ(error_text_of([] { parse(answer(404, ""), devices_resp_from_json); }),
            "account: сервер 404: 404 Not Found");
}

// On success the body is not parsed at all, so text that is not JSON passes. On a refusal it is
// still searched for a message, and a redirect counts as a refusal.
TEST(AccountReplies, EmptyRecordsAcceptAnySuccess) {
  EXPECT_EQ(error_text_of([] { parse_empty(answer(200, "not json")); }), "");
  EXPECT_EQ(error_text_of([] { parse_empty(answer(204, "")); }), "");
  EXPECT_EQ(error_text_of([] { parse_empty(answer(409, R"({"error":"taken"})")); }),
            "account: сервер 409: taken");
  EXPECT_EQ(error_text_of([] { parse_empty(answer(301, "")); }),
            "account: сервер 301: 301 Moved Permanently");
}

// All trailing slashes are stripped from the base and the path brings its own, so three slashes
// and none give the same address. Nothing else is normalised: a base ending in a blank keeps it,
// and the blank ends up before the path.
TEST(AccountClientAddress, TrailingSlashesGoAndThePathFollowsDirectly) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://a.example", "https://a.example/auth/login"},
      {"https://a.example/", "https://a.example/auth/login"},
      {"https://a.example///", "https://a.example/auth/login"},
      {"https://a.example/api/", "https://a.example/api/auth/login"},
      {" https://a.example ", " https://a.example /auth/login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(AccountClient(c.base).url("/auth/login"), c.url);
  }
  // Pins the values a caller gets without setting anything. The body cap comes to 8388608 bytes,
  // and changing the user agent text means changing it here too.
  const ClientOptions defaults;
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(defaults.user_agent, "ostrakon/0.3.9");
  EXPECT_EQ(defaults.body_cap, 8u * 1024 * 1024);
}

// Letters, digits, hyphen, underscore and tilde pass through; other bytes become a percent sign
// and two upper-case hex digits. Dots are encoded although URLs allow them bare, because "." and
// ".." have a meaning of their own in a path. Encoding works on bytes, not characters, so the
// two-byte Cyrillic letter gives %D0%B0.
TEST(AccountDevicePath, AnIdIsOneSegmentWhateverItHolds) {
  struct Case {
    const char* id;
    const char* segment;
  };
  const Case cases[] = {
      {"dev-12_ab~Z", "dev-12_ab~Z"}, {"../account", "%2E%2E%2Faccount"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},   {".", "%2E"},
      {"x y%", "x%20y%25"},           {"\xD0\xB0", "%D0%B0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(device_path_segment(c.id), c.segment);
  }
  // An empty id would leave an empty segment and a path that names no device, so it is refused
  // before a request can be built from it.
  EXPECT_EQ(error_text_of([] { device_path_segment(""); }),
            "account: неверный формат: device_id: пустой идентификатор");
}

// A variable that is set and valid UTF-8 wins even when empty, and is returned with its blanks.
// Only the host name is trimmed, and the fixed name is used when nothing readable is left of it.
TEST(AccountDeviceName, HostnameVariableThenHostNameThenFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> host;
    const char* expected;
  };
  // The byte ff cannot occur in UTF-8, and c3 alone is a lead byte without its continuation. The
  // first makes the choice move on to the host name, the second to the fallback.
  const Case cases[] = {
      {"variable unchanged", " box ", "host", " box "},
      {"empty variable", "", "host", ""},
      {"variable not UTF-8", "\xff", " host\n", "host"},
      {"host name trimmed", std::nullopt, "  host.local \n", "host.local"},
      {"blank host name", std::nullopt, " \n", "ostrakon"},
      {"host name not UTF-8", std::nullopt, "\xc3", "ostrakon"},
      {"neither", std::nullopt, std::nullopt, "ostrakon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::device_name_from(c.env, c.host), c.expected);
  }
  // The id starts out unset, and a login request built with an unset id leaves the deviceId key
  // out.
  const auto info = core::device_info("linux");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_FALSE(info.device_id);
}

// Marking the current device only sets a flag. The list keeps its order and length, and a stored
// id that matches nothing adds no entry.
TEST(AccountDeviceList, OnlyAByteForByteIdIsCurrent) {
  // The capital in dev-B is what the "case differs" row relies on: a stored dev-b must not match
  // it.
  const std::vector<DeviceResp> devices = {{"dev-B", "b", "linux", "c1", "l1"},
                                           {"dev-a", "a", "macos", "c2", "l2"}};
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool first;
    bool second;
  };
  const Case cases[] = {
      {"none stored", std::nullopt, false, false},
      {"second", "dev-a", false, true},
      {"case differs", "dev-b", false, false},
      {"unknown", "dev-c", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vms = to_device_vms(devices, c.stored);
    ASSERT_EQ(vms.size(), 2u);
    EXPECT_EQ(vms[0].id, "dev-B");
    EXPECT_EQ(vms[0].is_current, c.first);
    EXPECT_EQ(vms[1].is_current, c.second);
  }
  // A stored id alone does not produce a device.
  EXPECT_TRUE(to_device_vms({}, "dev-a").empty());
  EXPECT_EQ(
      json::dump(viewmodel::to_json(to_device_vms(devices, "dev-a")[1])),
      R"({"id":"dev-a","name":"a","platform":"macos","createdAt":"c2","lastSeenAt":"l2","isCurrent":true})");
}

}  // namespace
}  // namespace ostrakon::cloud
