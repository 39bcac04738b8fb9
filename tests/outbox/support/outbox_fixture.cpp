/*
 * Runs one IMAP and one SMTP server for the whole suite, and gives each test a new store, a
 * cleared mailbox and clients set up for both servers. Because the servers outlive a test, SetUp
 * notes how many mails SMTP has received so far, and delivered() returns those that came later.
 * queue_send wraps the text from message() in a pending action, and drain_events reads what the
 * bus has published since the last read.
 */
#include "tests/outbox/support/outbox_fixture.h"

#include "outbox/queue.h"
#include "testing/store_fixture.h"
#include "text/base64.h"

namespace ostrakon::outbox::test {

testing::Dovecot* OutboxPeer::imap_server_ = nullptr;
testing::SmtpServer* OutboxPeer::smtp_server_ = nullptr;

void OutboxPeer::SetUpTestSuite() {
  imap_server_ = new testing::Dovecot();
  // The SMTP server is built with the IMAP server's certificates, so the IMAP server has to exist
  // first. Teardown goes in the reverse order.
  smtp_server_ = new testing::SmtpServer(imap_server_->certs());
}

void OutboxPeer::TearDownTestSuite() {
  delete smtp_server_;
  smtp_server_ = nullptr;
  delete imap_server_;
  imap_server_ = nullptr;
}

void OutboxPeer::SetUp() {
  // A missing peer fails every test here; it never skips them.
  ASSERT_NE(imap_server_, nullptr) << "Dovecot did not start";
  ASSERT_NE(smtp_server_, nullptr) << "the SMTP server did not start";
  imap_server_->clear();
  delivered_before = smtp_server_->received().size();
  store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "alice@example.org");
}

imap::ImapClient OutboxPeer::imap_client() {
  imap::ImapClient c;
  c.host = "127.0.0.1";
  c.port = imap_server_->tls_port();
  c.security = Security::Tls;
  c.login = imap_server_->user();
  c.password = imap_server_->password();
  c.pinned_cert_sha256 = imap_server_->self_signed_sha256();
  return c;
}

smtp::SmtpClient OutboxPeer::smtp_client() {
  smtp::SmtpClient c;
  c.host = "127.0.0.1";
  c.port = smtp_server_->tls_port();
  c.security = Security::Tls;
  c.login = smtp_server_->user();
  c.password = smtp_server_->password();
  // The fingerprint comes from the IMAP server on purpose, as both servers use its certificates.
  c.pinned_cert_sha256 = imap_server_->self_signed_sha256();
  return c;
}

std::string OutboxPeer::message(const std::string& subject, const std::string& message_id) {
  return "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject +
         "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMessage-ID: " + message_id +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
}

ActionId OutboxPeer::queue_send(const std::string& subject, int64_t send_after,
                                std::vector<std::string> to, std::optional<std::string> sent_path) {
  SendPayload p;
  p.envelope_from = "alice@example.org";
  p.envelope_to = std::move(to);
  p.mime_b64 = text::base64_encode(message(subject, "<" + subject + "@example.org>"));
  p.send_after = send_after;
  p.sent_path = std::move(sent_path);
  // send_after is also passed as the queueing time, so the send has no delay relative to the
  // moment it was queued.
  return enqueue_send(*store, events, kA, p, send_after);
}

std::vector<event::CoreEvent> OutboxPeer::drain_events() {
  std::vector<event::CoreEvent> out;
  while (auto r = rx.try_recv()) {
    if (auto* e = std::get_if<event::CoreEvent>(&*r)) out.push_back(*e);
  }
  return out;
}

std::vector<testing::ReceivedMail> OutboxPeer::delivered() const {
  auto all = smtp_server_->received();
  // Skips the mails counted in SetUp. This holds as long as the server's list only grows during a
  // test.
  return {all.begin() + static_cast<std::ptrdiff_t>(delivered_before), all.end()};
}

}  // namespace ostrakon::outbox::test
