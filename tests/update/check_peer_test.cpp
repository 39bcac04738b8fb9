// The update check against a real loopback HTTPS server.
#include <gtest/gtest.h>

#include <chrono>

#include "testing/https_fixture.h"
#include "update/update.h"

namespace ostrakon::update {
namespace {

using namespace std::chrono_literals;
using testing::HttpsPeer;
using testing::HttpsRoute;

// Runs check() end to end against one HTTPS server shared by the suite. A test puts a canned
// answer on /version.json through serve(), takes a config() aimed at that server and its CA, and
// compares the single string outcome() makes of the result, so a newer version, no update and a
// failure are all checked the same way. Routes live on the shared server, so SetUp clears them
// before each test; the config is a fresh copy per call, and a test can spoil one field without
// touching the others.
class CheckPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new HttpsPeer(); }
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << "the HTTPS server did not start";
    peer_->server.clear_routes();
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  static UpdateConfig config() {
    UpdateConfig c;
    c.base = peer_->server.base();
    c.ca_file = peer_->certs.ca_cert;
    return c;
  }
  // Calling it again within a test must replace the earlier answer: the table loop serves a new
  // body for each row under the same path.
  static void serve(HttpsRoute route) {
    peer_->server.set_route("/version.json", std::move(route));
  }
  // The answer as the command writes it: the JSON, "null" or the error.
  static std::string outcome(const UpdateConfig& c) {
    // Only UpdateError becomes text; an exception of another type escapes and fails the test.
    try {
      const auto info = check(c);
      return info ? to_json_text(*info) : "null";
    } catch (const UpdateError& e) {
      return e.what();
    }
  }
  static HttpsPeer* peer_;
};
HttpsPeer* CheckPeer::peer_ = nullptr;

TEST_F(CheckPeer, AnswersFromTheServedManifest) {
  struct Case {
    std::string body;
    std::string want;
  };
  const std::string parse_error = "update-check: манифест не разобран: ";
  // The rows hold only while the version check() compares with is at least 0.3.9 and below
  // 0.3.9+2: 0.3.9 answers null, 0.3.9+2 is an update. Raising that version means revising them.
  const Case cases[] = {
      {R"({"version":"0.3.10","url":"https://example.test/d?x=1&y=%20"})",
       R"({"version":"0.3.10","url":"https://example.test/d?x=1&y=%20"})"},
      {R"({"version":"0.3.9","url":"u"})", "null"},
      {R"({"version":"0.4.0-beta.1","url":"u","notes":[1,2]})",
       R"({"version":"0.4.0-beta.1","url":"u"})"},
      {R"({"version":"0.3.9-rc.1","url":"u"})", "null"},
      {R"({"version":"latest","url":"u"})", "null"},
      {R"(["0.3.9+2","u"])", R"({"version":"0.3.9+2","url":"u"})"},
      {R"({"version":"0.3.10"})", parse_error + "missing field `url`"},
      {R"({"version":"0.3.10","url":"a","url":"b"})", parse_error + "duplicate field `url`"},
      {R"({"version":"0.3.10","url":5})",
       parse_error + "invalid type: integer `5`, expected a string"},
      {R"(["0.3.10"])",
       parse_error + "invalid length 1, expected struct VersionManifest with 2 elements"},
  };
  for (const auto& c : cases) {
    serve({200, c.body, 0ms, {}});
    EXPECT_EQ(outcome(config()), c.want) << c.body;
  }
  serve({200, "<html>not json</html>", 0ms, {}});
  // Only the prefix is compared, leaving the parser's wording for non-JSON input free to change.
  EXPECT_EQ(outcome(config()).rfind(parse_error, 0), 0u) << outcome(config());
}

TEST_F(CheckPeer, FailuresAnswerTheirOwnTexts) {
  serve({503, "down", 0ms, {}});
  EXPECT_EQ(outcome(config()), "update-check: HTTP 503 Service Unavailable");

  // More than the cap is never a manifest, even with a 2xx status.
  serve({200, R"({"version":"9.9.9","url":")" + std::string(70 * 1024, 'a') + "\"}", 0ms, {}});
  // The url alone is 70 * 1024 = 71680 bytes, past the 65536 cap; 9.9.9 would otherwise count as
  // an update.
  EXPECT_EQ(outcome(config()),
            "update-check: манифест не разобран: response body exceeds 65536 bytes");

  // A good manifest stays served for the remaining cases, so each error comes from the changed
  // config field.
  serve({200, R"({"version":"9.9.9","url":"u"})", 0ms, {}});
  auto c = config();
  c.base = "http://localhost:" + std::to_string(peer_->server.port());
  EXPECT_EQ(outcome(c), "update-check: only https:// addresses are allowed");

  c = config();
  c.base.reset();
  EXPECT_EQ(outcome(c), "update-check: no update server configured");

  c = config();
  c.ca_file.reset();  // the system store does not trust the per-run CA
  EXPECT_EQ(outcome(c).rfind("update-check: SSL", 0), 0u) << outcome(c);
}

// Redirects are followed, but only to https.
TEST_F(CheckPeer, FollowsRedirectsOnlyOnHttps) {
  peer_->server.set_route("/v2.json", {200, R"({"version":"1.0.0","url":"u"})", 0ms, {}});
  serve({301, "", 0ms, {{"Location", "/v2.json"}}});
  EXPECT_EQ(outcome(config()), R"({"version":"1.0.0","url":"u"})");
  serve({301,
         "",
         0ms,
         {{"Location", "http://localhost:" + std::to_string(peer_->server.port()) + "/v2.json"}}});
  const std::string text = outcome(config());
  EXPECT_EQ(text.rfind("update-check: ", 0), 0u);
  // Without the manifest word the error is not a parse failure: the redirect itself was refused or
  // failed.
  EXPECT_EQ(text.find("манифест"), std::string::npos) << text;
}

// The answer would come after the stall with the manifest; ended at the
// time-out it is the time-out's error instead.
TEST_F(CheckPeer, AStalledServerEndsAtTheTimeOut) {
  // The default is pinned here because the test below shortens it to 1s, well under the 4000ms
  // stall.
  EXPECT_EQ(UpdateConfig{}.timeout, 10s);
  serve({200, R"({"version":"1.0.0","url":"u"})", 4000ms, {}});
  auto c = config();
  c.timeout = 1s;
  const std::string text = outcome(c);
  EXPECT_EQ(text.rfind("update-check: Timeout was reached", 0), 0u) << text;
}

}  // namespace
}  // namespace ostrakon::update
