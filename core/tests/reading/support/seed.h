// A store file with one account, its inbox and messages, for the reading
// tests; header-only so the peer tests under tests/reading share it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model/types.h"
#include "store/store.h"

namespace ostrakon::reading::test {

inline const AccountId kAccount("01JACCOUNT0000000000000000");
inline const FolderId kInbox("01JFOLDER00000000000000000");

inline std::shared_ptr<store::Store> open_seeded_store(const std::filesystem::path& dir) {
  auto store = store::Store::open((dir / "ostrakon.sqlite3").string());
  Account a;
  a.id = kAccount;
  a.email = "alice@example.org";
  a.display_name = "Alice";
  a.imap.host = "127.0.0.1";
  a.smtp.host = "127.0.0.1";
  a.secret_ref = secret_ref_for(a.id);
  a.created_at = a.updated_at = 1000;
  store->upsert_account(a);
  Folder f;
  f.id = kInbox;
  f.account_id = kAccount;
  f.path = f.name = "INBOX";
  f.special_use = SpecialUse::Inbox;
  store->upsert_folder(f);
  return store;
}

inline MessageId add_message(store::Store& store, std::optional<uint32_t> uid) {
  Message m;
  m.id = MessageId::generate();
  m.account_id = kAccount;
  m.folder_id = kInbox;
  m.uid = uid;
  m.subject = "Subject";
  m.date = 1'700'000'000'000;
  store.upsert_message(m);
  return m.id;
}

}  // namespace ostrakon::reading::test
