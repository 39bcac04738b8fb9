/*
 * Fills a store with the rows that mail tests start from: accounts, folders, conversations and
 * messages. The opener with special folders builds on the one with only the inbox and keeps
 * working on the store it returns, while the other helpers add to a store the caller already
 * holds. Rows refer to one another by id, so an account is written before its folders, and a
 * conversation should exist before a message names it. Messages go to account "A", the one both
 * openers create.
 */
#include "testing/store_fixture.h"

namespace ostrakon::testing {

std::shared_ptr<store::Store> open_store_with_inbox(const std::filesystem::path& file,
                                                    const std::string& own_address) {
  // SQLite keeps its write-ahead log and shared memory beside the database, as in "x.sqlite3-wal".
  // A log left from an earlier run must not meet the new database. Removing a file that does not
  // exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(file.string() + suffix);
  }
  auto store = store::Store::open(file.string());
  Account account;
  account.id = AccountId("A");
  account.email = own_address;
  account.imap.host = account.smtp.host = "localhost";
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

std::shared_ptr<store::Store> open_store_with_special_folders(const std::filesystem::path& file,
                                                              const std::string& own_address,
                                                              uint32_t uidvalidity) {
  auto store = open_store_with_inbox(file, own_address);
  const struct {
    const char* id;
    const char* path;
    SpecialUse use;
  } folders[] = {
      {"inbox", "INBOX", SpecialUse::Inbox},    {"sent", "Sent", SpecialUse::Sent},
      {"drafts", "Drafts", SpecialUse::Drafts}, {"trash", "Trash", SpecialUse::Trash},
      {"junk", "Junk", SpecialUse::Junk},       {"archive", "Archive", SpecialUse::Archive}};
  // The inbox is written a second time here, under the id it already has, because the first opener
  // gave it no UIDVALIDITY.
  for (const auto& f : folders) {
    Folder folder;
    folder.id = FolderId(f.id);
    folder.account_id = AccountId("A");
    folder.path = folder.name = f.path;
    folder.special_use = f.use;
    folder.uidvalidity = uidvalidity;
    store->upsert_folder(folder);
  }
  return store;
}

void add_account_with_folders(store::Store& store, const std::string& account_id,
                              const std::string& own_address, const std::vector<SpecialUse>& uses) {
  Account account;
  account.id = AccountId(account_id);
  account.email = own_address;
  account.imap.host = account.smtp.host = "localhost";
  // Account "B" gets "ref-B", which keeps its secret apart from the plain "ref" of account "A".
  account.secret_ref = "ref-" + account_id;
  store.upsert_account(account);
  for (const auto use : uses) {
    Folder folder;
    // The enumerator's number is the index into the name table, so the table must keep the
    // enumerators' order. A use given twice produces the same folder id twice.
    folder.id = FolderId(account_id + "-" +
                         std::string(EnumTexts<SpecialUse>::names[static_cast<size_t>(use)]));
    folder.account_id = account.id;
    folder.path = folder.name = folder.id.text();
    folder.special_use = use;
    folder.uidvalidity = 1;
    store.upsert_folder(folder);
  }
}

void add_conversation(store::Store& store, const std::string& conversation_id) {
  // The identity goes in first because the conversation row refers to it; conversation "c1"
  // belongs to identity "I-c1".
  store.with_conn([&](store::Conn& c) {
    c.execute("INSERT INTO identities (id, canonical_name) VALUES (?1, 'Someone')",
              "I-" + conversation_id);
    c.execute("INSERT INTO conversations (id, identity_id) VALUES (?1, ?2)", conversation_id,
              "I-" + conversation_id);
  });
}

Message add_message(store::Store& store, const std::string& id, const std::string& folder_id,
                    std::optional<uint32_t> uid, const std::optional<std::string>& conversation_id,
                    std::vector<Flag> flags) {
  Message m;
  m.id = MessageId(id);
  m.account_id = AccountId("A");
  m.folder_id = FolderId(folder_id);
  m.uid = uid;
  m.subject = "Subject " + id;
  m.from = {Address{"Sender", "sender@example.org"}};
  // Every message carries the same date, so a test that depends on order by time cannot rely on
  // these rows as they are.
  m.date = 1'700'000'000'000;
  m.flags = std::move(flags);
  if (conversation_id) m.conversation_id = ConversationId(*conversation_id);
  store.upsert_message(m);
  return m;
}

}  // namespace ostrakon::testing
