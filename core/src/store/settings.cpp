/*
 * Keeps single text values in the settings table, one row per key. The free functions work on a
 * given connection and share read_value and write_value; the clear functions delete the row, which
 * brings back the absent state. The Store methods take the store's lock, hold it until they return
 * and call the free function of the same name.
 */
#include "store/settings.h"

#include "store/store.h"

namespace ostrakon::store {
namespace {

// An empty optional means that no row has the key. A stored empty string still comes back as a
// value, and a NULL fails in text_at.
std::optional<std::string> read_value(Conn& conn, const char* key) {
  return conn.query_one("SELECT value_json FROM settings WHERE key = ?1",
                        [](const Row& r) { return r.text_at(0); }, key);
}

// The upsert needs a unique key column; it replaces an earlier value in place.
void write_value(Conn& conn, const char* key, const std::string& value) {
  conn.execute(
      "INSERT INTO settings (key, value_json) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
      key, value);
}

}  // namespace

settings::Settings get_settings(Conn& conn) {
  auto text = read_value(conn, kSettingsKeyApp);
  if (!text) return {};
  // Only parse errors are translated here; a database error from read_value passes through
  // unchanged.
  try {
    return settings::from_json_text(*text);
  } catch (const json::Error& e) {
    throw CoreError::serialization(e.what());
  }
}

void update_settings(Conn& conn, const settings::Settings& s) {
  write_value(conn, kSettingsKeyApp, settings::to_json_text(s));
}

std::optional<std::string> get_vault_base(Conn& conn) {
  return read_value(conn, kSettingsKeyVaultBase);
}

void set_vault_base(Conn& conn, const std::string& text) {
  write_value(conn, kSettingsKeyVaultBase, text);
}

void clear_vault_base(Conn& conn) {
  conn.execute("DELETE FROM settings WHERE key = ?1", kSettingsKeyVaultBase);
}

std::optional<std::string> get_self_set_digest(Conn& conn) {
  return read_value(conn, kSettingsKeySelfSetDigest);
}

void set_self_set_digest(Conn& conn, const std::string& text) {
  write_value(conn, kSettingsKeySelfSetDigest, text);
}

void clear_self_set_digest(Conn& conn) {
  conn.execute("DELETE FROM settings WHERE key = ?1", kSettingsKeySelfSetDigest);
}

int64_t get_vault_version(Conn& conn) {
  auto text = read_value(conn, kSettingsKeyVaultVersion);
  if (!text) return 0;
  try {
    return json::as_i64(json::parse(*text));
  } catch (const json::Error& e) {
    throw CoreError::serialization(e.what());
  }
}

void set_vault_version(Conn& conn, int64_t version) {
  // Plain decimal digits are valid JSON: 42 is stored as the text 42, which get_vault_version
  // parses back.
  write_value(conn, kSettingsKeyVaultVersion, std::to_string(version));
}

settings::Settings Store::get_settings() {
  auto held = lock();
  // The store:: prefix is needed, since the bare name would find this member instead.
  return store::get_settings(*conn_);
}
void Store::update_settings(const settings::Settings& s) {
  auto held = lock();
  store::update_settings(*conn_, s);
}
std::optional<std::string> Store::get_vault_base() {
  auto held = lock();
  return store::get_vault_base(*conn_);
}
void Store::set_vault_base(const std::string& text) {
  auto held = lock();
  store::set_vault_base(*conn_, text);
}
void Store::clear_vault_base() {
  auto held = lock();
  store::clear_vault_base(*conn_);
}
int64_t Store::get_vault_version() {
  auto held = lock();
  return store::get_vault_version(*conn_);
}
void Store::set_vault_version(int64_t version) {
  auto held = lock();
  store::set_vault_version(*conn_, version);
}

}  // namespace ostrakon::store
