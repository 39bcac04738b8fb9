// A Dovecot user, a store whose account "A" mirrors that user's mailboxes,
// and the helpers the replay tests share: deliveries that come back as local
// rows with their server UIDs, and the server's state read back.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event/event.h"
#include "identity/self_set.h"
#include "imap/client.h"
#include "store/store.h"
#include "testing/dovecot.h"
#include "testing/temp_dir.h"

namespace ostrakon::actions::test {

class ReplayPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // For suites against a Dovecot set up otherwise: their SetUpTestSuite.
  static void start_server(testing::DovecotOptions options);
  void SetUp() override;

  static imap::ImapClient client(const std::string& user = {});
  // Records each folder's UIDVALIDITY and UIDNEXT as the server has them.
  void record_folder_status();
  // Delivers a message into `mailbox` and files it as local row `id` with
  // its UID (folder id = the mailbox name in lower case).
  Message deliver(const std::string& id, const std::string& mailbox);
  // uid → flags of the messages in `mailbox`.
  std::map<uint32_t, std::vector<Flag>> server_flags(const std::string& mailbox);
  std::vector<event::CoreEvent> drain();

  static testing::Dovecot* server_;
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  event::Receiver rx = events.subscribe();
  identity::SelfSet self{{"alice@example.org"}};
};

}  // namespace ostrakon::actions::test
