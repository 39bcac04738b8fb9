// A server that marks no folder with a special-use attribute and keeps every
// folder under "INBOX." (Courier's layout), played by Dovecot configured so:
// the folders are found by their names, and archiving, deleting, marking as
// spam, sending and saving a draft reach them.
#include <gtest/gtest.h>

#include <chrono>

#include "core/core.h"
#include "testing/dovecot.h"
#include "testing/memory_secret_store.h"
#include "testing/smtp_fixture.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

const AccountId kAccount("A");

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server's capabilities: Dovecot's own (NAMESPACE among them, which
// says where the folders are), and a Courier that says nothing of its
// layout.
class NamedRoles : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Capabilities, NamedRoles, ::testing::Values("", "IMAP4rev1 IDLE UIDPLUS"),
                         [](const auto& info) {
                           return std::string(info.param).empty() ? "WithNamespace"
                                                                  : "WithoutNamespace";
                         });

TEST_P(NamedRoles, FoldersWithoutAttributesAreFoundByNameAndEveryActionReachesThem) {
  testing::TempDir dir;
  testing::DovecotOptions options{.special_use = false, .courier_namespace = true};
  options.capabilities = GetParam();
  testing::Dovecot server(options);
  testing::SmtpServer smtp(
      server.certs(), testing::SmtpServerOptions{"PLAIN,LOGIN", server.user(), server.password()});
  // Names that look like roles but are not the account's own.
  server.create_mailbox("INBOX.Projects");
  server.create_mailbox("INBOX.Projects.Sent");
  server.create_mailbox("INBOX.Sent Items");
  for (const char* subject : {"keep", "old", "gone", "spam"})
    server.deliver("INBOX", testing::make_message(subject));

  auto store = testing::open_store_with_inbox(dir.path() / "ostrakon.sqlite3", "alice@example.org");
  Account a = store->get_account(kAccount);
  a.imap.host = a.smtp.host = "127.0.0.1";
  a.imap.port = server.tls_port();
  a.smtp.port = smtp.tls_port();
  a.login = server.user();
  a.secret_ref = secret_ref_for(kAccount);
  a.pinned_cert_sha256 = server.self_signed_sha256();
  store->upsert_account(a);
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->set(a.secret_ref, server.password());
  Core core = Core::create(store, secrets);
  core.set_attachments_dir(dir.path() / "attachments");
  const SyncHandle handle = core.sync_handle();

  handle.sync_and_drain(kAccount, now_ms(), false, false);
  const struct {
    SpecialUse role;
    const char* path;
  } found[] = {{SpecialUse::Sent, "INBOX.Sent"},
               {SpecialUse::Drafts, "INBOX.Drafts"},
               {SpecialUse::Trash, "INBOX.Trash"},
               {SpecialUse::Junk, "INBOX.Junk"},
               {SpecialUse::Archive, "INBOX.Archive"}};
  for (const auto& f : found) {
    const auto folder = store->folder_by_special_use(kAccount, f.role);
    ASSERT_TRUE(folder) << f.path;
    EXPECT_EQ(folder->path, f.path);
  }
  for (const auto& folder : store->list_folders(kAccount)) {
    if (folder.path == "INBOX.Projects.Sent" || folder.path == "INBOX.Sent Items") {
      EXPECT_EQ(folder.special_use, SpecialUse::None) << folder.path;
    }
  }

  const auto inbox = store->folder_by_special_use(kAccount, SpecialUse::Inbox);
  ASSERT_TRUE(inbox);
  const auto message = [&](uint32_t uid) {
    const auto id = store->find_message_by_uid(kAccount, inbox->id, uid);
    EXPECT_TRUE(id) << uid;
    return id.value_or(MessageId(""));
  };
  core.move_command({message(2)}, SpecialUse::Archive);
  core.move_command({message(3)}, SpecialUse::Trash);
  core.move_command({message(4)}, SpecialUse::Junk);
  DraftInput draft;
  draft.account_id = kAccount.text();
  draft.to = {{std::nullopt, "bob@example.org"}};
  draft.subject = "sent";
  draft.text_body = "Hello.";
  core.send(draft, 0, false);
  draft.subject = "draft";
  core.save_draft(draft);

  // Past every undo window: the moves are replayed, the outbox drained.
  handle.sync_and_drain(kAccount, now_ms() + 600'000, false, false);
  EXPECT_EQ(smtp.wait_for(1).size(), 1u);
  const struct {
    const char* path;
    size_t messages;
  } on_server[] = {{"INBOX", 1},      {"INBOX.Archive", 1}, {"INBOX.Trash", 1},
                   {"INBOX.Junk", 1}, {"INBOX.Sent", 1},    {"INBOX.Drafts", 1}};
  for (const auto& box : on_server)
    EXPECT_EQ(server.uids(box.path).size(), box.messages) << box.path;
}

}  // namespace
}  // namespace ostrakon::core
