#include <gtest/gtest.h>

#include <filesystem>

#include "testing/certs.h"
#include "testing/fake_imap.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// The reply is the error's display text; only a failure that is neither an
// authentication error nor a transient break also reaches the user as an
// event, and the account's state is left alone either way.
TEST(ManualSyncCommand, FailedPassAnswersTheErrorText) {
  struct Case {
    const char* args;
    const char* reply_prefix;
    size_t error_events;
  };
  const Case cases[] = {
      {R"({"accountId":"A"})", "invalid argument: auth: no password in keychain", 0},
      {R"({"accountId":"NOPE"})", "not found: ", 1},
      {R"({})", "invalid args `accountId` for command `sync_account`: ", 0},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    auto events = f.engine->lock()->events().subscribe();
    const auto reply = f.call("sync_account", c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body.rfind(c.reply_prefix, 0), 0u) << reply.body;
    size_t errors = 0;
    while (auto r = events.try_recv())
      if (auto* e = std::get_if<event::CoreEvent>(&*r))
        errors += std::holds_alternative<event::Error>(*e);
    EXPECT_EQ(errors, c.error_events) << c.args;
    EXPECT_EQ(f.store->get_account(AccountId("A")).state, AccountState::Ok);
  }
}

// An account without an inbox (the server lists none and none is stored):
// the pass completes and the command answers null without a reconcile.
TEST(ManualSyncCommand, WithoutAnInboxThePassAnswersNull) {
  LayerFixture f;
  std::filesystem::create_directories(f.dir / "certs");
  const auto certs = ostrakon::testing::make_test_certificates(f.dir / "certs");
  ostrakon::testing::FakeImapServer server(
      R"(
TLS
S: * OK fake ready
C: A0001 LOGIN "user" "pw"
S: A0001 OK logged in
C: A0002 CAPABILITY
S: * CAPABILITY IMAP4rev1
S: A0002 OK done
C: A0003 LIST "" *
S: * LIST (\Noselect) "/" "Notes"
S: A0003 OK done
)",
      ostrakon::testing::FakeTlsIdentity{certs.self_signed_cert, certs.self_signed_key});
  auto account = f.store->get_account(AccountId("A"));
  account.imap.host = "127.0.0.1";
  account.imap.port = server.port();
  account.login = "user";
  account.pinned_cert_sha256 = certs.self_signed_sha256;
  f.store->upsert_account(account);
  auto inbox = f.store->get_folder(FolderId("inbox"));
  inbox.special_use = SpecialUse::None;
  f.store->upsert_folder(inbox);
  f.engine->lock()->secrets()->set("ref", "pw");

  const auto reply = f.call("sync_account", R"({"accountId":"A"})");
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(server.finish(), "");
}

}  // namespace
}  // namespace ostrakon::commands
