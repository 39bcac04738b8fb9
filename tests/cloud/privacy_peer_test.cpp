// The secrets of the cloud account never leave where they belong: after
// every account flow, no request the server saw (line, headers, body), no
// log record, no engine event, no error text and no byte of the store files
// holds the password, the data key or the recovery code, raw, in base64 or
// in hex.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/cloud/support/account_support.h"
#include "testing/account_server.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "tests/commands/support/layer_fixture.h"
#include "text/base64.h"

namespace ostrakon {
namespace {

const std::string kPassword = "Pr1vate-passw0rd";
const std::string kNewPassword = "An0ther-secret!";

// Each spelling is searched for separately, because neither the base64 nor the hex form of a
// secret contains its raw text.
std::vector<std::string> spellings(const std::string& secret) {
  return {secret, text::base64_encode(secret), cloud::test::hex(secret)};
}

TEST(CloudPrivacy, NoSecretReachesTheWireLogsEventsErrorsOrTheStore) {
  // Capture starts before the engine exists, so messages logged during its setup are searched too.
  testing::LogCapture logs;
  testing::AccountPeer peer;
  commands::test::LayerFixture f;
  auto events = f.engine->lock()->events().subscribe();
  f.engine->lock()->set_sync_url(peer.server.base());
  auto& secrets =
      *std::dynamic_pointer_cast<testing::MemorySecretStore>(f.engine->lock()->secrets());

  std::vector<std::string> errors;
  // Failures are collected, not asserted: several calls below are meant to fail, and their error
  // texts are among the places searched.
  auto run = [&](const std::string& name, const std::string& args) {
    const auto r = f.call(name, args);
    if (!r.ok) errors.push_back(r.body);
    return r;
  };
  // The object is left without its closing brace so that each caller can append more fields or
  // just close it.
  const std::string creds = R"({"email":"p@example.com","password":")" + kPassword + "\"";
  const auto linked = run("account_link", creds + R"(,"currency":"RUB"})");
  ASSERT_TRUE(linked.ok) << linked.body;
  // The reply to linking is a JSON string holding the recovery code, which is taken here for the
  // search at the end.
  const std::string code = json::parse(linked.body).text;
  // Read now, while the session is linked, because logout and deletion clear the store. The stored
  // form is base64, and decoding it gives the 32 raw bytes.
  const std::string key = text::base64_decode(secrets.snapshot().at("sync/enc_key"));
  ASSERT_EQ(key.size(), 32u);

  run("sync_push", "{}");
  run("sync_pull", "{}");
  run("account_status", "{}");
  // The wrong password contains the real one, so an error that echoed its input would be caught.
  // The wrong recovery code below is built the same way.
  run("account_login", R"({"email":"p@example.com","password":"wrong )" + kPassword + "\"}");
  run("account_login", creds + "}");
  run("account_change_password", R"({"email":"p@example.com","currentPassword":")" + kPassword +
                                     R"(","newPassword":")" + kNewPassword + "\"}");
  run("account_logout", "{}");
  run("account_recover", R"({"email":"p@example.com","recoveryCode":"x)" + code +
                             R"(","newPassword":")" + kNewPassword + "\"}");
  // Sets the password back to kPassword. The first deletion below therefore uses an outdated
  // password, and the second one the current password.
  run("account_recover", R"({"email":"p@example.com","recoveryCode":")" + code +
                             R"(","newPassword":")" + kPassword + "\"}");
  run("account_delete", R"({"email":"p@example.com","password":")" + kNewPassword + "\"}");
  run("account_delete", creds + "}");
  // The wrong login, the wrong recovery code and the deletion with the outdated password account
  // for three. Fewer would mean the error paths were not exercised.
  EXPECT_GE(errors.size(), 3u);

  std::vector<std::string> places;
  for (const auto& raw : peer.server.log()) places.push_back(raw);
  for (const auto& r : logs.records()) places.push_back(r.message);
  while (auto e = events.try_recv()) {
    if (auto* ev = std::get_if<event::CoreEvent>(&*e))
      places.push_back(json::dump(event::to_json(*ev)));
  }
  for (const auto& e : errors) places.push_back(e);
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path())) {
    if (entry.is_regular_file()) places.push_back(testing::read_file(entry.path()));
  }
  // With nothing collected, the loops below would pass without checking anything.
  ASSERT_FALSE(places.empty());

  std::vector<std::string> secrets_spelled;
  // Four secrets in three spellings give twelve texts to look for in each place.
  for (const auto& s : {kPassword, kNewPassword, code, key}) {
    for (auto& spelled : spellings(s)) secrets_spelled.push_back(spelled);
  }
  for (const auto& place : places) {
    for (const auto& secret : secrets_spelled) {
      EXPECT_EQ(place.find(secret), std::string::npos) << "a secret in: " << place.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace ostrakon
