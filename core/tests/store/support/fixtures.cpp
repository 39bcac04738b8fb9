#include "core/tests/store/support/fixtures.h"

#include <sqlite3.h>

namespace ostrakon::store::test {

Account make_account(const std::string& id, int64_t created_at) {
  Account a;
  a.id = AccountId(id);
  a.email = id + "@example.org";
  a.display_name = "User " + id;
  a.imap_host = "imap.example.org";
  a.smtp_host = "smtp.example.org";
  a.secret_ref = secret_ref_for(a.id);
  a.capabilities = {"IMAP4rev1", "IDLE"};
  a.created_at = created_at;
  a.updated_at = created_at;
  return a;
}

Folder make_folder(const std::string& id, const std::string& account_id, const std::string& path,
                   SpecialUse use) {
  Folder f;
  f.id = FolderId(id);
  f.account_id = AccountId(account_id);
  f.path = path;
  f.name = path;
  f.special_use = use;
  return f;
}

Message make_message(const std::string& id, const std::string& account_id,
                     const std::string& folder_id, std::optional<uint32_t> uid) {
  Message m;
  m.id = MessageId(id);
  m.account_id = AccountId(account_id);
  m.folder_id = FolderId(folder_id);
  m.uid = uid;
  m.subject = "Subject " + id;
  m.from = {Address{"Sender", "sender@example.org"}};
  m.date = 1'700'000'000'000;
  return m;
}

std::unique_ptr<Conn> raw_open(const std::filesystem::path& path) {
  return Conn::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

int64_t sql_int(Conn& conn, const std::string& sql) {
  Stmt stmt(conn.handle(), sql);
  if (!stmt.step()) throw std::runtime_error("no row: " + sql);
  return stmt.row().i64_at(0);
}

std::optional<std::string> sql_text(Conn& conn, const std::string& sql) {
  Stmt stmt(conn.handle(), sql);
  if (!stmt.step()) return std::nullopt;
  return stmt.row().opt_text_at(0);
}

void seed_account(Store& store, const std::string& account_id, const std::string& inbox_id) {
  store.upsert_account(make_account(account_id));
  store.upsert_folder(make_folder(inbox_id, account_id, "INBOX", SpecialUse::Inbox));
}

}  // namespace ostrakon::store::test
