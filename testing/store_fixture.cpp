#include "testing/store_fixture.h"

namespace ostrakon::testing {

std::shared_ptr<store::Store> open_store_with_inbox(const std::filesystem::path& file,
                                                    const std::string& own_address) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(file.string() + suffix);
  }
  auto store = store::Store::open(file.string());
  Account account;
  account.id = AccountId("A");
  account.email = own_address;
  account.imap_host = account.smtp_host = "localhost";
  account.secret_ref = "ref";
  store->upsert_account(account);
  Folder inbox;
  inbox.id = FolderId("inbox");
  inbox.account_id = account.id;
  inbox.path = inbox.name = "INBOX";
  inbox.special_use = SpecialUse::Inbox;
  store->upsert_folder(inbox);
  return store;
}

}  // namespace ostrakon::testing
