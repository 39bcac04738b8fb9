/*
 * Runs one Dovecot for a whole test suite and, before each test, clears it and opens a store whose
 * folders take the server's UIDVALIDITY and UIDNEXT. A message goes to the server first and is
 * then recorded in the store under the UID it got there, so both sides agree before a test acts.
 * Clients log in over TLS with the server's own certificate pinned.
 */
#include "tests/actions/support/replay_fixture.h"

#include <cctype>
#include <utility>

#include "testing/store_fixture.h"

namespace ostrakon::actions::test {

testing::Dovecot* ReplayPeer::server_ = nullptr;

// A derived suite that needs other server options hides this and calls start_server itself.
void ReplayPeer::SetUpTestSuite() { start_server({}); }

void ReplayPeer::start_server(testing::DovecotOptions options) {
  server_ = new testing::Dovecot(std::move(options));
}

void ReplayPeer::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
}

void ReplayPeer::SetUp() {
  // A missing or broken Dovecot fails every test here; it never skips them.
  ASSERT_NE(server_, nullptr) << "Dovecot did not start";
  server_->clear();
  store = testing::open_store_with_special_folders(dir / "ostrakon.sqlite3", "alice@example.org");
  testing::add_conversation(*store, "c");
  record_folder_status();
}

imap::ImapClient ReplayPeer::client(const std::string& user) {
  imap::ImapClient c;
  c.host = "127.0.0.1";
  c.port = server_->tls_port();
  c.security = Security::Tls;
  c.login = user.empty() ? server_->user() : user;
  c.password = server_->password();
  c.pinned_cert_sha256 = server_->self_signed_sha256();
  return c;
}

void ReplayPeer::record_folder_status() {
  auto c = client();
  c.connect();
  for (const auto& folder : store->list_folders(AccountId("A"))) {
    try {
      auto s = c.select(folder.path, imap::SelectMode::plain());
      store->set_folder_status(folder.id, s.uidvalidity, s.uidnext, std::nullopt);
    } catch (const CoreError&) {
      // a folder the server lacks keeps what it had
    }
  }
}

Message ReplayPeer::deliver(const std::string& id, const std::string& mailbox) {
  server_->deliver(mailbox, testing::make_message(id));
  const auto uids = server_->uids(mailbox);
  // The store's folder is named by the mailbox in lower case: "INBOX" becomes "inbox".
  std::string folder = mailbox;
  for (auto& ch : folder) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // UIDs grow with each delivery, so the last one belongs to the message just delivered.
  return testing::add_message(*store, id, folder, uids.back(), "c");
}

std::map<uint32_t, std::vector<Flag>> ReplayPeer::server_flags(const std::string& mailbox) {
  auto c = client();
  c.connect();
  c.select(mailbox, imap::SelectMode::plain());
  std::map<uint32_t, std::vector<Flag>> out;
  const auto uids = server_->uids(mailbox);
  // An empty mailbox leaves no UID to name in a fetch.
  if (uids.empty()) return out;
  for (auto& change : c.fetch_flags(uids)) {
    std::erase(change.flags, Flag::Deleted);
    out[change.uid] = change.flags;
  }
  return out;
}

std::vector<event::CoreEvent> ReplayPeer::drain() {
  std::vector<event::CoreEvent> out;
  // Takes what is already waiting and drops whatever isn't a CoreEvent.
  while (auto r = rx.try_recv()) {
    if (auto* e = std::get_if<event::CoreEvent>(&*r)) out.push_back(*e);
  }
  return out;
}

}  // namespace ostrakon::actions::test
