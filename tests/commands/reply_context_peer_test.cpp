// reply_context against a real Dovecot: the quote of a reply or forward is
// the message's own text, downloaded first when only its envelope was
// synced, and the snippet only when no body can be had.
#include <gtest/gtest.h>

#include <string>

#include "json/strict.h"
#include "testing/dovecot.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using ostrakon::testing::Dovecot;

constexpr std::string_view kForward = "\n\n---------- Пересылаемое сообщение ----------\n";

std::string message(const std::string& subject, const std::string& content_type,
                    const std::string& body) {
  return "From: Sender <sender@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject +
         "@test.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: " +
         content_type + "; charset=utf-8\r\n\r\n" + body;
}

class ReplyContextPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = f.store->get_account(AccountId("A"));
    account.imap.host = "127.0.0.1";
    account.imap.port = dovecot.tls_port();
    account.imap.security = Security::Tls;
    account.login = dovecot.user();
    account.pinned_cert_sha256 = dovecot.self_signed_sha256();
    f.store->upsert_account(account);
    f.engine->lock()->secrets()->set("ref", dovecot.password());
  }

  // The message on the server and its row as the envelope sync leaves it:
  // no body, the subject standing in as the snippet.
  void deliver(const std::string& id, const std::string& subject, const std::string& bytes) {
    dovecot.deliver("INBOX", bytes);
    add_row(id, subject, dovecot.uids("INBOX").back());
  }

  void add_row(const std::string& id, const std::string& subject, std::optional<uint32_t> uid) {
    Message m;
    m.id = MessageId(id);
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.uid = uid;
    m.subject = subject;
    m.snippet = subject;
    m.from = {Address{"Sender", "sender@example.org"}};
    m.body_state = BodyState::Headers;
    f.store->upsert_message(m);
  }

  std::string quoted(const std::string& id, const std::string& mode) {
    const auto reply =
        f.call("reply_context", json::dump(json::Ordered{{"messageId", id}, {"mode", mode}}));
    EXPECT_TRUE(reply.ok) << reply.body;
    if (!reply.ok) return {};
    return json::as_string(*json::parse(reply.body).find("quoted_text"));
  }

  Dovecot dovecot;
  test::LayerFixture f;
};

TEST_F(ReplyContextPeer, QuoteIsTheMessagesTextDownloadedFirst) {
  deliver("plain", "Plan", message("Plan", "text/plain", "First line.\r\nSecond line.\r\n\r\n"));
  deliver("html", "News", message("News", "text/html", "<p>Hello <b>there</b></p><p>Bye</p>\r\n"));
  // No UID: nothing on the server to download.
  add_row("local", "Only the snippet", std::nullopt);
  // A UID the server no longer has: the download fails.
  add_row("gone", "Gone", 999);

  const std::string plain = "\n\n> First line.\n> Second line.";
  EXPECT_EQ(quoted("plain", "forward"), std::string(kForward) + plain);
  EXPECT_EQ(quoted("plain", "reply"), plain);
  EXPECT_EQ(f.store->get_message(MessageId("plain")).body_state, BodyState::Full);
  EXPECT_EQ(quoted("html", "reply_all"), "\n\n> Hello there\n> Bye");
  EXPECT_EQ(quoted("local", "forward"), std::string(kForward) + "\n\n> Only the snippet");
  EXPECT_EQ(quoted("gone", "reply"), "\n\n> Gone");
}

}  // namespace
}  // namespace ostrakon::commands
