// The sync pass against a scripted server, for what Dovecot will not do on
// demand: take the pass's connection and refuse the outbox's own.
#include <gtest/gtest.h>

#include "core/core.h"
#include "model/action.h"
#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

const AccountId kAccount("A");
constexpr int64_t kNow = 1'800'000'000'000;

// One folder the walk skips, so the pass sends nothing after the list.
const std::string kOneConnection = R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1
S: A0002 OK done
C: A0003 LIST "" *
S: * LIST (\Noselect) "/" "Parent"
S: A0003 OK done
)";

TEST(PassOnScriptedServer, RefusedOutboxConnectionOnlyWarnsAndThePassSucceeds) {
  testing::TempDir dir;
  const auto certs = testing::make_test_certificates(dir.path());
  testing::FakeImapServer server(
      kOneConnection, testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
  auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "me@example.org");
  Account a = store->get_account(kAccount);
  a.imap.host = a.smtp.host = "127.0.0.1";
  a.imap.port = server.port();
  a.smtp.port = 1;
  a.login = "user";
  a.pinned_cert_sha256 = certs.self_signed_sha256;
  store->upsert_account(a);
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->set(a.secret_ref, "pw");

  Action send;
  send.id = ActionId::generate();
  send.account_id = kAccount;
  send.action_type = ActionType::Send;
  SendPayload p;
  p.envelope_from = "me@example.org";
  p.envelope_to = {"bob@example.org"};
  p.send_after = kNow;
  send.payload_json = p.to_json();
  send.created_at = kNow;
  store->enqueue_action(send);

  auto core = Core::create(store, secrets);
  core.set_attachments_dir(dir.path() / "attachments");
  const SyncHandle handle = core.sync_handle();
  testing::LogCapture log;
  auto client = handle.sync_and_drain(kAccount, kNow, true, false);

  EXPECT_TRUE(client.has_session());
  EXPECT_EQ(log.count("outbox: fresh IMAP connect failed, skipping drain this pass: "), 1u);
  EXPECT_EQ(handle.last_full_pass->get(kAccount.text()), kNow);
  // The send waits for the next pass, untouched.
  const auto pending = store->pending_actions();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, send.id);
  EXPECT_EQ(pending[0].attempts, 0);
  client = imap::ImapClient();
  EXPECT_EQ(server.finish(), "");
}

}  // namespace
}  // namespace ostrakon::core
