// A Dovecot user and an aiosmtpd submission server on 127.0.0.1, a store
// whose account "A" mirrors the user's mailboxes, and clients for both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "event/event.h"
#include "identity/self_set.h"
#include "imap/client.h"
#include "model/action.h"
#include "smtp/client.h"
#include "store/store.h"
#include "testing/dovecot.h"
#include "testing/smtp_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::outbox::test {

inline const AccountId kA("A");

class OutboxPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static imap::ImapClient imap_client();
  static smtp::SmtpClient smtp_client();
  // The message a send of `subject` to `to` carries, as the composer builds it.
  static std::string message(const std::string& subject, const std::string& message_id);
  // A pending send of that message, due at `send_after`.
  ActionId queue_send(const std::string& subject, int64_t send_after,
                      std::vector<std::string> to = {"bob@example.org"},
                      std::optional<std::string> sent_path = "Sent");
  std::vector<event::CoreEvent> drain_events();
  // The messages the SMTP server accepted since this test started.
  std::vector<testing::ReceivedMail> delivered() const;

  static testing::Dovecot* imap_server_;
  static testing::SmtpServer* smtp_server_;
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  event::Receiver rx = events.subscribe();
  identity::SelfSet self{{"alice@example.org"}};
  size_t delivered_before = 0;
};

}  // namespace ostrakon::outbox::test
