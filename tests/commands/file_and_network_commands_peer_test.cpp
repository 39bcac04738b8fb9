// check_update, submit_feedback, read_attachment and export_attachments
// called through the command layer, the network ones against a real
// loopback HTTPS server.
#include <gtest/gtest.h>

#include <chrono>

#include "testing/https_fixture.h"
#include "tests/commands/support/layer_fixture.h"
#include "text/base64.h"

namespace ostrakon::commands {
namespace {

using namespace std::chrono_literals;
using test::LayerFixture;

// One HTTPS server serves the whole suite, so its routes and request log carry over from test to
// test. Each test therefore sets the routes it needs and measures request counts against its own
// starting value.
class NetworkCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new testing::HttpsPeer(); }
  void SetUp() override { ASSERT_NE(peer_, nullptr) << "the HTTPS server did not start"; }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  // The standard table with the network commands aimed at the test server,
  // or at nothing.
  static CommandTable table(bool configured) {
    // Starts from the standard table and registers the two network command groups again with the
    // chosen settings. With configured false both settings keep their defaults, which the commands
    // report as not configured.
    CommandTable t = standard_table();
    update::UpdateConfig u;
    FeedbackConfig f;
    if (configured) {
      u.base = f.base = peer_->server.base();
      // The test server's certificate comes from its own authority, so the client needs this file
      // to accept the connection.
      u.ca_file = f.ca_file = peer_->certs.ca_cert;
      f.client_id = "fbk_id_" + std::string(24, '0');
      f.client_key = "fbk_key" + std::string(48, '1');
    }
    register_update_commands(t, u);
    register_feedback_commands(t, f);
    return t;
  }
  static testing::HttpsPeer* peer_;
};
testing::HttpsPeer* NetworkCommands::peer_ = nullptr;

TEST_F(NetworkCommands, CheckUpdateAnswersInfoNullOrItsError) {
  LayerFixture f(table(true));
  // Newer than the 0.3.9 that app_version reports, so the information is passed on; the next route
  // offers 0.3.9 itself and gives null.
  peer_->server.set_route("/version.json",
                          {200, R"({"version":"0.4.0","url":"https://x/y"})", 0ms, {}});
  EXPECT_EQ(f.call("check_update"),
            CommandReply::value(R"({"version":"0.4.0","url":"https://x/y"})"));
  peer_->server.set_route("/version.json", {200, R"({"version":"0.3.9","url":"u"})", 0ms, {}});
  EXPECT_EQ(f.call("check_update"), CommandReply::null());
  // The body is empty, so the error text has to be built from the status alone.
  peer_->server.set_route("/version.json", {503, "", 0ms, {}});
  EXPECT_EQ(f.call("check_update"),
            CommandReply::error("update-check: HTTP 503 Service Unavailable"));

  LayerFixture unconfigured(table(false));
  EXPECT_EQ(unconfigured.call("check_update"),
            CommandReply::error("update-check: no update server configured"));
}

TEST_F(NetworkCommands, SubmitFeedbackReadsItsArgumentsAndAnswersCodes) {
  LayerFixture f(table(true));
  peer_->server.set_route("/api/v1/feedback", {200, "", 0ms, {}});
  // The request log is shared by the suite, so the counts are taken relative to this value.
  const size_t before = peer_->server.requests().size();
  // Three bytes encode to "UE5H" without padding. They are no real image, so acceptance shows that
  // the declared type is not checked against the content.
  const std::string png = text::base64_encode("PNG");
  EXPECT_EQ(
      f.call(
          "submit_feedback",
          R"({"kind":"bug","text":"t","email":null,"images":[{"name":"a.png","mime":"image/png","data_b64":")" +
              png + "\"}]}"),
      CommandReply::null());
  EXPECT_EQ(peer_->server.requests().size(), before + 1);
  // "@@" is not base64. This call also leaves out email, which may be null or absent, whereas a
  // missing images key is refused below.
  EXPECT_EQ(
      f.call(
          "submit_feedback",
          R"({"kind":"bug","text":"t","images":[{"name":"a.png","mime":"image/png","data_b64":"@@"}]})"),
      CommandReply::error("feedback-bad-image"));
  EXPECT_EQ(f.call("submit_feedback", R"({"kind":"bug","text":"t"})"),
            CommandReply::error("invalid args `images` for command `submit_feedback`: command "
                                "submit_feedback missing required key images"));
  // Still one more than at the start: neither refused call reached the server.
  EXPECT_EQ(peer_->server.requests().size(), before + 1);

  LayerFixture unconfigured(table(false));
  // An empty image list is valid, so the call gets past its arguments and fails on the
  // configuration.
  EXPECT_EQ(unconfigured.call("submit_feedback", R"({"kind":"bug","text":"t","images":[]})"),
            CommandReply::error("feedback-not-configured"));
}

TEST(FileCommands, ReadAttachmentAndExportAttachments) {
  LayerFixture f;
  testing::write_file(f.dir / "My File.txt", "hello");
  // The space is escaped by hand in the file name alone, so the folder's own path must need no
  // escaping. Both this URL and the plain path must give the same reply, with the decoded name.
  const std::string url = "file://" + (f.dir.path() / "My%20File.txt").string();
  // The size counts the file's bytes, not the encoded text: 5 bytes become 8 base64 characters,
  // the last one padding.
  const std::string want =
      R"({"name":"My File.txt","mime":"text/plain","size":5,"b64":"aGVsbG8="})";
  EXPECT_EQ(f.call("read_attachment", R"({"path":")" + url + "\"}"), CommandReply::value(want));
  EXPECT_EQ(
      f.call("read_attachment", R"({"path":")" + (f.dir.path() / "My File.txt").string() + "\"}"),
      CommandReply::value(want));
  EXPECT_EQ(f.call("read_attachment", R"({"path":"file://other/x"})"),
            CommandReply::error("attachment-bad-url: file://other/x"));

  // The ids name no attachment in this fresh store, yet the answer is the same as for an empty
  // list, so the platform refusal does not depend on them.
  for (const char* ids : {"[]", R"(["a1","a2"])"}) {
    EXPECT_EQ(f.call("export_attachments", std::string(R"({"attachmentIds":)") + ids + "}"),
              CommandReply::error("export-unsupported-platform"));
  }
}

}  // namespace
}  // namespace ostrakon::commands
