// The HTTPS client against a real loopback server with the test CA.
#include <gtest/gtest.h>

#include "net/https.h"
#include "testing/https_fixture.h"

namespace ostrakon::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpsPeer;
using testing::HttpsRoute;

class HttpsPeerTest : public ::testing::Test {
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
  static HttpsRequest get(const std::string& path) {
    HttpsRequest r;
    r.url = peer_->server.base() + path;
    r.ca_file = peer_->certs.ca_cert;
    r.timeout = 10s;
    return r;
  }
  static std::string failure(const HttpsRequest& r, std::optional<long>* status = nullptr) {
    try {
      https_request(r);
    } catch (const HttpsError& e) {
      if (status) *status = e.status();
      return e.what();
    }
    return "no error";
  }
  static HttpsPeer* peer_;
};
HttpsPeer* HttpsPeerTest::peer_ = nullptr;

TEST(HttpsStatusText, IanaPhrasesElseUnknown) {
  struct Case {
    long status;
    const char* text;
  };
  const Case cases[] = {{200, "200 OK"},
                        {404, "404 Not Found"},
                        {413, "413 Content Too Large"},
                        {503, "503 Service Unavailable"},
                        {418, "418 <unknown status code>"},
                        {299, "299 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST_F(HttpsPeerTest, GetSendsThePathAsBuiltWithOurAgentAndReadsTheBody) {
  peer_->server.set_route("/a/../b", {200, "hello", 0ms, {}});
  const size_t before = peer_->server.requests().size();
  auto r = get("/a/../b");
  r.user_agent = "Ostrakon/test";
  const auto resp = https_request(r);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "hello");
  const auto reqs = peer_->server.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back().substr(0, reqs.back().find("\r\n")), "GET /a/../b HTTP/1.1");
  std::string agent;
  ASSERT_TRUE(testing::find_header(reqs.back(), "User-Agent", &agent));
  EXPECT_EQ(agent, "Ostrakon/test");
}

// The cap counts delivered bytes; the announced length decides nothing.
TEST_F(HttpsPeerTest, BodyCapAllowsExactlyTheCap) {
  peer_->server.set_route("/x", {200, std::string(1000, 'a'), 0ms, {}});
  auto r = get("/x");
  r.body_cap = 1000;
  EXPECT_EQ(https_request(r).body.size(), 1000u);
  r.body_cap = 999;
  std::optional<long> status;
  EXPECT_EQ(failure(r, &status), "response body exceeds 999 bytes");
  EXPECT_EQ(status, 200);
}

TEST_F(HttpsPeerTest, RedirectsAreAnsweredAsTheyStandUnlessAllowedAndStayOnHttps) {
  peer_->server.set_route("/from", {302, "", 0ms, {{"Location", "/to"}}});
  peer_->server.set_route("/to", {200, "there", 0ms, {}});
  auto r = get("/from");
  EXPECT_EQ(https_request(r).status, 302);
  r.max_redirects = 10;
  EXPECT_EQ(https_request(r).body, "there");

  peer_->server.set_route(
      "/plain",
      {302,
       "",
       0ms,
       {{"Location", "http://localhost:" + std::to_string(peer_->server.port()) + "/to"}}});
  r = get("/plain");
  r.max_redirects = 10;
  EXPECT_NE(failure(r).find("Protocol \"http\" not supported"), std::string::npos) << failure(r);
}

TEST_F(HttpsPeerTest, RefusedBeforeOrAtTheConnection) {
  struct Case {
    std::string url;
    bool trust_test_ca;
    std::string want;  // a part of the error text
  };
  const std::string port = std::to_string(peer_->server.port());
  const Case cases[] = {
      {"http://localhost:" + port + "/x", true, "only https:// addresses are allowed"},
      {"ftp://localhost:" + port + "/x", true, "only https:// addresses are allowed"},
      // The system store does not know the per-run CA.
      {"https://localhost:" + port + "/x", false, "SSL"},
      // Nothing listens there: a transport failure, no status.
      {"https://127.0.0.2:" + port + "/x", true, "onnect"},
  };
  for (const auto& c : cases) {
    HttpsRequest r;
    r.url = c.url;
    r.timeout = 5s;
    if (c.trust_test_ca) r.ca_file = peer_->certs.ca_cert;
    std::optional<long> status;
    const std::string text = failure(r, &status);
    EXPECT_NE(text.find(c.want), std::string::npos) << c.url << ": " << text;
    EXPECT_FALSE(status.has_value()) << c.url;
  }
}

TEST_F(HttpsPeerTest, FormPostSendsNoExpectAndEveryPartInOrder) {
  peer_->server.set_route("/post", {204, "", 0ms, {}});
  auto r = get("/post");
  r.method = "POST";
  r.headers = {{"X-One", "1"}};
  const size_t before = peer_->server.requests().size();
  r.form = {{"a", "first", std::nullopt, std::nullopt},
            {"f", std::string(200000, 'z'), "big.bin", "application/octet-stream"}};
  EXPECT_EQ(https_request(r).status, 204);
  const auto reqs = peer_->server.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_FALSE(testing::find_header(reqs.back(), "Expect"));
  EXPECT_TRUE(testing::find_header(reqs.back(), "X-One"));
  const std::string body = testing::request_body(reqs.back());
  EXPECT_LT(body.find("name=\"a\""), body.find("name=\"f\""));
  EXPECT_NE(body.find(std::string(200000, 'z')), std::string::npos);
}

}  // namespace
}  // namespace ostrakon::net
