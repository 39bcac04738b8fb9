#include "store/identities.h"
#include "store/store.h"

#include <fmt/format.h>

namespace ostrakon::store {

Identity row_to_identity(const Row& row) {
  Identity i;
  i.id = row.id<IdentityId>("id");
  i.canonical_name = row.text("canonical_name");
  i.is_self = row.boolean("is_self");
  i.avatar_color = row.integer<int32_t>("avatar_color");
  i.manual_merge_group = row.opt_text("manual_merge_group");
  i.notes = row.opt_text("notes");
  i.allow_remote_images = row.boolean("allow_remote_images");
  return i;
}

IdentityAddress row_to_identity_address(const Row& row) {
  IdentityAddress a;
  a.identity_id = row.id<IdentityId>("identity_id");
  a.address_normalized = row.text("address_normalized");
  a.display_name_last_seen = row.opt_text("display_name_last_seen");
  a.first_seen = row.i64("first_seen");
  a.last_seen = row.i64("last_seen");
  a.message_count = row.i64("message_count");
  return a;
}

std::optional<Identity> get_identity(Conn& c, const IdentityId& id) {
  return c.query_one("SELECT * FROM identities WHERE id = ?1", row_to_identity, id);
}

std::vector<Identity> list_identities(Conn& c) {
  return c.query_all("SELECT * FROM identities ORDER BY canonical_name", row_to_identity);
}

void delete_identity(Conn& c, const IdentityId& id) { c.execute("DELETE FROM identities WHERE id = ?1", id); }

void upsert_identity(Conn& c, const Identity& i) {
  c.execute(
      "INSERT INTO identities (id, canonical_name, is_self, avatar_color, manual_merge_group, notes, "
      "allow_remote_images) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
      "canonical_name = excluded.canonical_name, is_self = excluded.is_self, "
      "avatar_color = excluded.avatar_color, manual_merge_group = excluded.manual_merge_group, "
      "notes = excluded.notes",
      i.id, i.canonical_name, i.is_self, i.avatar_color, i.manual_merge_group, i.notes, i.allow_remote_images);
}

uint64_t set_identity_name(Conn& c, const IdentityId& id, const std::string& name) {
  return static_cast<uint64_t>(c.execute("UPDATE identities SET canonical_name = ?2 WHERE id = ?1", id, name));
}

void set_identity_allow_remote_images(Conn& c, const IdentityId& id, bool allow) {
  if (c.execute("UPDATE identities SET allow_remote_images = ?2 WHERE id = ?1", id, allow) == 0) {
    throw CoreError::not_found(fmt::format("identity {}", id.text()));
  }
}

std::vector<IdentityAddress> list_addresses(Conn& c, const IdentityId& id) {
  return c.query_all(
      "SELECT identity_id, address_normalized, display_name_last_seen, first_seen, last_seen, message_count "
      "FROM identity_addresses WHERE identity_id = ?1 ORDER BY last_seen DESC, rowid",
      row_to_identity_address, id);
}

std::optional<Identity> identity_for_address(Conn& c, const std::string& canonical_address) {
  return c.query_one(
      "SELECT i.* FROM identities i\nJOIN identity_addresses a ON a.identity_id = i.id\n"
      "WHERE a.address_normalized = ?1",
      row_to_identity, canonical_address);
}

void upsert_identity_address(Conn& c, const IdentityAddress& a) {
  c.execute(
      "INSERT INTO identity_addresses (identity_id, address_normalized, display_name_last_seen, first_seen, "
      "last_seen, message_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(address_normalized) DO UPDATE SET "
      "identity_id = excluded.identity_id, display_name_last_seen = excluded.display_name_last_seen, "
      "last_seen = excluded.last_seen",
      a.identity_id, a.address_normalized, a.display_name_last_seen, a.first_seen, a.last_seen, a.message_count);
}

void increment_address_message_count(Conn& c, const std::string& canonical_address) {
  c.execute("UPDATE identity_addresses SET message_count = message_count + 1 WHERE address_normalized = ?1",
            canonical_address);
}

void reassign_addresses(Conn& c, const IdentityId& from, const IdentityId& to) {
  c.execute("UPDATE identity_addresses SET identity_id = ?2 WHERE identity_id = ?1", from, to);
}

std::unordered_set<IdentityId> spam_only_identity_ids(Conn& c) {
  // An identity has one conversation. Folders first (CROSS JOIN keeps that
  // order), so each test is a probe of the (folder, conversation) index per
  // folder: grouping every message by identity reads a million rows.
  auto ids = c.query_all(
      "SELECT c.identity_id FROM conversations c WHERE "
      "EXISTS (SELECT 1 FROM folders f CROSS JOIN messages m "
      "WHERE m.folder_id = f.id AND m.conversation_id = c.id) AND "
      "NOT EXISTS (SELECT 1 FROM folders f CROSS JOIN messages m "
      "WHERE f.special_use NOT IN ('junk','trash') AND m.folder_id = f.id AND m.conversation_id = c.id)",
      [](const Row& r) { return IdentityId(r.text_at(0)); });
  return {ids.begin(), ids.end()};
}

std::unordered_map<IdentityId, std::vector<IdentityAddress>> addresses_by_identity(Conn& c) {
  std::unordered_map<IdentityId, std::vector<IdentityAddress>> out;
  auto rows = c.query_all(
      "SELECT identity_id, address_normalized, display_name_last_seen, first_seen, last_seen, message_count "
      "FROM identity_addresses ORDER BY identity_id, last_seen DESC, rowid",
      row_to_identity_address);
  for (auto& a : rows) {
    auto key = a.identity_id;
    out[key].push_back(std::move(a));
  }
  return out;
}

// ---- Store ----

std::optional<Identity> Store::get_identity(const IdentityId& id) {
  auto held = lock();
  return store::get_identity(*conn_, id);
}

std::vector<Identity> Store::list_identities() {
  auto held = lock();
  return store::list_identities(*conn_);
}

void Store::delete_identity(const IdentityId& id) {
  auto held = lock();
  return store::delete_identity(*conn_, id);
}

void Store::upsert_identity(const Identity& identity) {
  auto held = lock();
  return store::upsert_identity(*conn_, identity);
}

uint64_t Store::set_identity_name(const IdentityId& id, const std::string& name) {
  auto held = lock();
  return store::set_identity_name(*conn_, id, name);
}

void Store::set_identity_allow_remote_images(const IdentityId& id, bool allow) {
  auto held = lock();
  return store::set_identity_allow_remote_images(*conn_, id, allow);
}

std::vector<IdentityAddress> Store::list_addresses(const IdentityId& id) {
  auto held = lock();
  return store::list_addresses(*conn_, id);
}

std::optional<Identity> Store::identity_for_address(const std::string& canonical_address) {
  auto held = lock();
  return store::identity_for_address(*conn_, canonical_address);
}

void Store::upsert_identity_address(const IdentityAddress& address) {
  auto held = lock();
  return store::upsert_identity_address(*conn_, address);
}

void Store::increment_address_message_count(const std::string& canonical_address) {
  auto held = lock();
  return store::increment_address_message_count(*conn_, canonical_address);
}

void Store::reassign_addresses(const IdentityId& from, const IdentityId& to) {
  auto held = lock();
  return store::reassign_addresses(*conn_, from, to);
}

std::unordered_set<IdentityId> Store::spam_only_identity_ids() {
  auto held = lock();
  return store::spam_only_identity_ids(*conn_);
}

}  // namespace ostrakon::store
