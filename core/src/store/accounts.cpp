/*
 * Keeps mail accounts in the `accounts` table. The free functions run one SQL statement each on a
 * connection whose lock the caller already holds; the Store methods at the end take that lock and
 * forward to the free function of the same name. Whole records are written by `upsert_account` and
 * read back through `row_to_account`, while label and avatar travel only through their own getters
 * and setters. The single-field setters take zero changed rows to mean that the account does not
 * exist, and throw.
 */
#include "store/accounts.h"

#include "store/json_list.h"
#include "store/store.h"
#include "text/unicode.h"

namespace ostrakon::store {

namespace {

CoreError account_not_found(const AccountId& id) {
  return CoreError::not_found("account " + id.text());
}

}  // namespace

Account row_to_account(const Row& row) {
  Account a;
  a.id = row.id<AccountId>("id");
  a.email = row.text("email");
  a.display_name = row.text("display_name");
  a.imap.host = row.text("imap_host");
  a.imap.port = row.integer<uint16_t>("imap_port");
  a.imap.security = row.enumeration<Security>("imap_security");
  a.smtp.host = row.text("smtp_host");
  a.smtp.port = row.integer<uint16_t>("smtp_port");
  a.smtp.security = row.enumeration<Security>("smtp_security");
  a.login = row.opt_text("login");
  a.secret_ref = row.text("secret_ref");
  // A damaged list degrades silently so one bad row never hides an account.
  a.capabilities = parse_strings(row.text("capabilities_json"), /*warn=*/false);
  a.self_aliases = parse_strings(row.text("self_aliases_json"), /*warn=*/false);
  a.state = row.enumeration<AccountState>("state");
  a.created_at = row.i64("created_at");
  a.updated_at = row.i64("updated_at");
  a.signature = row.opt_text("signature");
  a.pinned_cert_sha256 = row.opt_text("pinned_cert_sha256");
  return a;
}

Account get_account(Conn& conn, const AccountId& id) {
  auto a = conn.query_one("SELECT * FROM accounts WHERE id = ?1", row_to_account, id);
  if (!a) throw account_not_found(id);
  return std::move(*a);
}

// Oldest account first; accounts with an equal `created_at` come in no defined order.
std::vector<Account> list_accounts(Conn& conn) {
  return conn.query_all("SELECT * FROM accounts ORDER BY created_at ASC", row_to_account);
}

// Inserts the account, or updates the row that already has its id. `created_at` is missing from
// the update list, so the first value stays: a row created at 100 and upserted with both times at
// 500 ends with `created_at` 100 and `updated_at` 500. Label and avatar are not named either and
// survive an update, which a REPLACE, deleting the old row, would not allow. `updated_at` is the
// caller's value, not the clock's.
void upsert_account(Conn& conn, const Account& a) {
  auto capabilities = json_vec(a.capabilities);
  auto aliases = json_vec(a.self_aliases);
  conn.execute(
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, "
      "smtp_host, smtp_port, smtp_security, login, secret_ref, capabilities_json, "
      "self_aliases_json, state, created_at, updated_at, signature, pinned_cert_sha256) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
      "ON CONFLICT(id) DO UPDATE SET email = excluded.email, "
      "display_name = excluded.display_name, imap_host = excluded.imap_host, "
      "imap_port = excluded.imap_port, imap_security = excluded.imap_security, "
      "smtp_host = excluded.smtp_host, smtp_port = excluded.smtp_port, "
      "smtp_security = excluded.smtp_security, login = excluded.login, "
      "secret_ref = excluded.secret_ref, capabilities_json = excluded.capabilities_json, "
      "self_aliases_json = excluded.self_aliases_json, state = excluded.state, "
      "updated_at = excluded.updated_at, signature = excluded.signature, "
      "pinned_cert_sha256 = excluded.pinned_cert_sha256",
      a.id, a.email, a.display_name, a.imap.host, a.imap.port, a.imap.security, a.smtp.host,
      a.smtp.port, a.smtp.security, a.login, a.secret_ref, capabilities, aliases, a.state,
      a.created_at, a.updated_at, a.signature, a.pinned_cert_sha256);
}

// An unknown id is no error here, unlike in the setters below.
void remove_account(Conn& conn, const AccountId& id) {
  conn.execute("DELETE FROM accounts WHERE id = ?1", id);
}

void set_signature(Conn& conn, const AccountId& id, const std::optional<std::string>& signature) {
  // SQLite counts a matched row as changed even when the new value equals the old, so 0 can only
  // mean that no row has this id. An empty optional stores NULL.
  if (conn.execute("UPDATE accounts SET signature = ?2, updated_at = ?3 WHERE id = ?1", id,
                   signature, now_millis()) == 0)
    throw account_not_found(id);
}

std::optional<std::string> get_account_label(Conn& conn, const AccountId& id) {
  // The result is nested: the outer optional is empty when there is no such account, the inner one
  // when the column is NULL.
  auto label = conn.query_one(
      "SELECT label FROM accounts WHERE id = ?1", [](const Row& r) { return r.opt_text_at(0); },
      id);
  // The order matters, as each test guards the dereference in the next. A missing account, NULL
  // and a blank label all read as none; any other label is returned as stored, untrimmed.
  if (!label || !*label || text::trim_white_space(**label).empty()) return std::nullopt;
  return std::move(*label);
}

void set_account_label(Conn& conn, const AccountId& id, const std::optional<std::string>& label) {
  std::optional<std::string> stored;
  if (label) {
    // "  Work " is stored as "Work", while "   " leaves `stored` empty and so clears the label to
    // NULL.
    auto trimmed = text::trim_white_space(*label);
    if (!trimmed.empty()) stored = std::string(trimmed);
  }
  if (conn.execute("UPDATE accounts SET label = ?2, updated_at = ?3 WHERE id = ?1", id, stored,
                   now_millis()) == 0)
    throw account_not_found(id);
}

void set_account_state(Conn& conn, const AccountId& id, AccountState state) {
  if (conn.execute("UPDATE accounts SET state = ?2, updated_at = ?3 WHERE id = ?1", id, state,
                   now_millis()) == 0)
    throw account_not_found(id);
}

std::optional<Blob> get_account_avatar(Conn& conn, const AccountId& id) {
  auto png = conn.query_one(
      "SELECT avatar_png FROM accounts WHERE id = ?1",
      [](const Row& r) { return r.opt_blob("avatar_png"); }, id);
  // No such account gives the same empty result as an account without an avatar; only the setter
  // tells them apart.
  if (!png) return std::nullopt;
  return std::move(*png);
}

void set_account_avatar(Conn& conn, const AccountId& id, const std::optional<Blob>& png) {
  // Unlike the other setters, this one leaves `updated_at` as it was.
  if (conn.execute("UPDATE accounts SET avatar_png = ?2 WHERE id = ?1", id, png) == 0)
    throw account_not_found(id);
}

// ---- Store methods: one hold of the lock each ----

Account Store::get_account(const AccountId& id) {
  auto held = lock();
  // The `store::` prefix is required: inside the member, the bare name would find the member
  // itself.
  return store::get_account(*conn_, id);
}
std::vector<Account> Store::list_accounts() {
  auto held = lock();
  return store::list_accounts(*conn_);
}
void Store::upsert_account(const Account& account) {
  // The lock covers this call alone. A change another thread makes between a `get_account` and
  // this write is overwritten, since every updated column is taken from `account`.
  auto held = lock();
  store::upsert_account(*conn_, account);
}
void Store::remove_account(const AccountId& id) {
  auto held = lock();
  store::remove_account(*conn_, id);
}
void Store::set_signature(const AccountId& id, const std::optional<std::string>& signature) {
  auto held = lock();
  store::set_signature(*conn_, id, signature);
}
std::optional<std::string> Store::get_account_label(const AccountId& id) {
  auto held = lock();
  return store::get_account_label(*conn_, id);
}
void Store::set_account_label(const AccountId& id, const std::optional<std::string>& label) {
  auto held = lock();
  store::set_account_label(*conn_, id, label);
}
void Store::set_account_state(const AccountId& id, AccountState state) {
  auto held = lock();
  store::set_account_state(*conn_, id, state);
}
std::optional<Blob> Store::get_account_avatar(const AccountId& id) {
  // `held` is released only after the return value has been built, so the read is complete before
  // another thread can use the connection.
  auto held = lock();
  return store::get_account_avatar(*conn_, id);
}
void Store::set_account_avatar(const AccountId& id, const std::optional<Blob>& png) {
  auto held = lock();
  store::set_account_avatar(*conn_, id, png);
}

}  // namespace ostrakon::store
