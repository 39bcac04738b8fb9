// The body and attachment commands against a real Dovecot: what is fetched,
// rendered and cached, and what a missing password or a wrong pin leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "json/strict.h"
#include "testing/dovecot.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::Dovecot;

// One HTML part with a single remote image and one base64 attachment. The tests rely on those
// counts: one blocked image, one attachment row, and kPdf as the attachment's decoded bytes.
const char kMessage[] =
    "From: Sender <sender@example.org>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Report\r\n"
    "Message-ID: <report@test.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
    "--mix\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>Report</p><img src=\"https://tracker.example/open.png\">\r\n"
    "--mix\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQK\r\n"
    "--mix--\r\n";
const char kPdf[] = "%PDF-1.4\n";

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a comparison with kPdf fails instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MailReadPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = f.store->get_account(AccountId("A"));
    account.imap.host = "127.0.0.1";
    account.imap.port = dovecot.tls_port();
    account.imap.security = Security::Tls;
    account.login = dovecot.user();
    account.pinned_cert_sha256 = dovecot.self_signed_sha256();
    f.store->upsert_account(account);
    dovecot.deliver("INBOX", kMessage);
    Message m;
    m.id = MessageId("m1");
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    // The UID comes from the server, after delivery, so the stored row points at the message just
    // delivered. at(0) throws if the mailbox is empty.
    m.uid = dovecot.uids("INBOX").at(0);
    m.subject = "Report";
    m.body_state = BodyState::Headers;
    f.store->upsert_message(m);
  }
  // An empty optional removes the entry, which is how the tests show that a later call needed no
  // login. The engine lock is released on return, before the next command is issued.
  void set_password(const std::optional<std::string>& password) {
    auto engine = f.engine->lock();
    if (password)
      engine->secrets()->set("ref", *password);
    else
      engine->secrets()->remove("ref");
  }
  CommandReply body(bool allow) {
    return f.call("get_message_body",
                  json::dump(json::Ordered{{"messageId", "m1"}, {"allowImages", allow}}));
  }
  CommandReply fetch(const std::string& id) {
    return f.call("fetch_attachment", json::dump(json::Ordered{{"attachmentId", id}}));
  }

  // Declared before the fixture, so the server is started first and destroyed last, outliving the
  // engine that connects to it.
  Dovecot dovecot;
  test::LayerFixture f;
};

TEST_F(MailReadPeer, HeadersOnlyMessageIsDownloadedThenRenderedOffline) {
  EXPECT_EQ(body(false), CommandReply::error("invalid argument: auth: no password in keychain"));
  EXPECT_EQ(f.store->get_message(MessageId("m1")).body_state, BodyState::Headers);

  set_password(dovecot.password());
  auto reply = body(false);
  ASSERT_TRUE(reply.ok) << reply.body;
  auto j = json::Ordered::parse(reply.body);
  EXPECT_EQ(j["blocked_remote"], 1);
  ASSERT_EQ(j["attachments"].size(), 1u) << reply.body;
  EXPECT_EQ(j["attachments"][0]["filename"], "report.pdf");
  EXPECT_EQ(f.store->get_message(MessageId("m1")).body_state, BodyState::Full);

  // Stored now: no password and no server needed, images as asked.
  set_password(std::nullopt);
  // With the password gone, another download would fail as the first call did, so success means
  // the stored body was used.
  reply = body(true);
  ASSERT_TRUE(reply.ok) << reply.body;
  j = json::Ordered::parse(reply.body);
  EXPECT_EQ(j["blocked_remote"], 0);
  EXPECT_NE(j["html"].get<std::string>().find("tracker.example"), std::string::npos);
}

TEST_F(MailReadPeer, AttachmentsAreServedFromTheCacheOrFetchedAgain) {
  set_password(dovecot.password());
  ASSERT_TRUE(body(false).ok);
  const auto rows = f.store->list_attachments(MessageId("m1"));
  ASSERT_EQ(rows.size(), 1u);
  // The id is read back from the row that the body download created.
  const auto id = rows[0].id.text();

  auto path_of = [&](const CommandReply& r) {
    return fs::path(json::Ordered::parse(r.body).get<std::string>());
  };
  auto reply = fetch(id);
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto path = path_of(reply);
  EXPECT_EQ(read_file(path), kPdf);

  // A deleted or cut file is fetched again over IMAP.
  for (const auto& spoil : {std::function<void()>([&] { fs::remove(path); }),
                            std::function<void()>([&] { fs::resize_file(path, 2); })}) {
    // The first round deletes the file, the second cuts its 9 bytes to 2. The second needs the
    // first fetch to have restored the same path, since resizing a missing file throws.
    spoil();
    reply = fetch(id);
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(read_file(path_of(reply)), kPdf);
  }

  // The cache folder moved: found there by name, offline.
  set_password(std::nullopt);
  const auto moved = f.dir / "moved";
  fs::create_directories(moved);
  // A copy, so the old file still exists and the path check below shows that the new folder is
  // preferred.
  fs::copy_file(path, moved / path.filename());
  f.engine->lock()->set_attachments_dir(moved);
  reply = fetch(id);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(path_of(reply), moved / path.filename());

  // A part the message does not have.
  set_password(dovecot.password());
  // Same message, but a part number it lacks. Clearing the path leaves no recorded file to serve,
  // and the restored password lets the fetch reach the server.
  Attachment foreign = rows[0];
  foreign.id = AttachmentId("foreign");
  foreign.part_id = "9";
  foreign.local_path.reset();
  f.store->add_attachment(foreign);
  EXPECT_EQ(fetch("foreign"), CommandReply::error("not found: part 9 for attachment foreign"));
  EXPECT_FALSE(f.store->get_attachment(AttachmentId("foreign"))->local_path.has_value());
}

TEST_F(MailReadPeer, WrongPinOrPasswordStoresNothing) {
  set_password("wrong");
  auto reply = body(false);
  EXPECT_FALSE(reply.ok);
  // The password text itself must not appear in the error shown to the user.
  EXPECT_EQ(reply.body.find("wrong"), std::string::npos) << reply.body;

  set_password(dovecot.password());
  auto account = f.store->get_account(AccountId("A"));
  // The right password is back, so only the pin can fail: it has the length of a SHA-256 in hex
  // but does not match the certificate.
  account.pinned_cert_sha256 = std::string(64, '0');
  f.store->upsert_account(account);
  reply = body(false);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(f.store->get_message(MessageId("m1")).body_state, BodyState::Headers);
  EXPECT_FALSE(f.store->get_body(MessageId("m1")).has_value());
  // The engine still answers other commands after both failures.
  EXPECT_TRUE(f.call("sidebar_counts").ok);
}

}  // namespace
}  // namespace ostrakon::commands
