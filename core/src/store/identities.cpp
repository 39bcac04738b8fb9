#include "store/identities.h"
#include "store/message_conditions.h"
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
  // Room for every row up front: tens of thousands of records grown step by
  // step are copied and touch fresh memory at each step.
  std::vector<Identity> out;
  out.reserve(static_cast<size_t>(c.query_one("SELECT COUNT(*) FROM identities", [](const Row& r) {
                                     return r.i64_at(0);
                                   }).value_or(0)));
  auto q = c.query("SELECT * FROM identities ORDER BY canonical_name");
  while (q.step()) out.push_back(row_to_identity(q.row()));
  return out;
}

void delete_identity(Conn& c, const IdentityId& id) {
  c.execute("DELETE FROM identities WHERE id = ?1", id);
}

void upsert_identity(Conn& c, const Identity& i) {
  c.execute(
      "INSERT INTO identities (id, canonical_name, is_self, avatar_color, manual_merge_group, "
      "notes, "
      "allow_remote_images) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
      "canonical_name = excluded.canonical_name, is_self = excluded.is_self, "
      "avatar_color = excluded.avatar_color, manual_merge_group = excluded.manual_merge_group, "
      "notes = excluded.notes",
      i.id, i.canonical_name, i.is_self, i.avatar_color, i.manual_merge_group, i.notes,
      i.allow_remote_images);
}

uint64_t set_identity_name(Conn& c, const IdentityId& id, const std::string& name) {
  return static_cast<uint64_t>(
      c.execute("UPDATE identities SET canonical_name = ?2 WHERE id = ?1", id, name));
}

void set_identity_allow_remote_images(Conn& c, const IdentityId& id, bool allow) {
  if (c.execute("UPDATE identities SET allow_remote_images = ?2 WHERE id = ?1", id, allow) == 0) {
    throw CoreError::not_found(fmt::format("identity {}", id.text()));
  }
}

std::vector<IdentityAddress> list_addresses(Conn& c, const IdentityId& id) {
  return c.query_all(
      "SELECT identity_id, address_normalized, display_name_last_seen, first_seen, last_seen, "
      "message_count "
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
      "INSERT INTO identity_addresses (identity_id, address_normalized, display_name_last_seen, "
      "first_seen, "
      "last_seen, message_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(address_normalized) "
      "DO UPDATE SET "
      "identity_id = excluded.identity_id, display_name_last_seen = "
      "excluded.display_name_last_seen, "
      "last_seen = excluded.last_seen",
      a.identity_id, a.address_normalized, a.display_name_last_seen, a.first_seen, a.last_seen,
      a.message_count);
}

void increment_address_message_count(Conn& c, const std::string& canonical_address) {
  c.execute(
      "UPDATE identity_addresses SET message_count = message_count + 1 WHERE address_normalized = "
      "?1",
      canonical_address);
}

void record_address_sighting(Conn& c, const IdentityAddress& a) {
  c.execute(
      "INSERT INTO identity_addresses (identity_id, address_normalized, display_name_last_seen, "
      "first_seen, last_seen, message_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6 + 1) "
      "ON CONFLICT(address_normalized) DO UPDATE SET identity_id = excluded.identity_id, "
      "display_name_last_seen = excluded.display_name_last_seen, last_seen = excluded.last_seen, "
      "message_count = message_count + 1",
      a.identity_id, a.address_normalized, a.display_name_last_seen, a.first_seen, a.last_seen,
      a.message_count);
}

std::optional<IdentityId> record_repeat_sighting(Conn& c, const std::string& canonical_address,
                                                 const std::optional<std::string>& display_name,
                                                 int64_t now) {
  // The full sighting assigns the owner and the time again, which rewrites
  // both identity indexes and checks the owner's key for every message of a
  // correspondent; when both already hold these values, only the two
  // columns no index holds change.
  // Found first and then written by its rowid: UPDATE … RETURNING would
  // collect its one row in a temporary table.
  struct Seen {
    int64_t rowid;
    IdentityId owner;
  };
  auto seen = c.query_one(
      "SELECT a.rowid, a.identity_id FROM identity_addresses a "
      "WHERE a.address_normalized = ?1 AND a.last_seen = ?2 "
      "AND EXISTS (SELECT 1 FROM identities i WHERE i.id = a.identity_id)",
      [](const Row& r) {
        return Seen{r.i64_at(0), IdentityId(r.text_at(1))};
      },
      canonical_address, now);
  if (!seen) return std::nullopt;
  c.execute(
      "UPDATE identity_addresses SET display_name_last_seen = ?2, "
      "message_count = message_count + 1 WHERE rowid = ?1",
      seen->rowid, display_name);
  return std::move(seen->owner);
}

void reassign_addresses(Conn& c, const IdentityId& from, const IdentityId& to) {
  c.execute("UPDATE identity_addresses SET identity_id = ?2 WHERE identity_id = ?1", from, to);
}

std::unordered_set<IdentityId> spam_only_identity_ids(Conn& c) {
  // An identity has one conversation. Folders first (CROSS JOIN keeps that
  // order), so each test is a probe of the (folder, conversation) index per
  // folder: grouping every message by identity reads a million rows. Most
  // conversations have mail outside junk and trash, found by the first
  // probe, so that test comes first and the second runs for the few left.
  auto ids = c.query_all(
      "SELECT c.identity_id FROM conversations c WHERE "
      "NOT EXISTS (SELECT 1 FROM folders f CROSS JOIN messages m "
      "WHERE f.special_use NOT IN " OSTRAKON_TRASH_OR_JUNK
      " AND m.folder_id = f.id AND m.conversation_id = "
      "c.id) "
      "AND EXISTS (SELECT 1 FROM folders f CROSS JOIN messages m "
      "WHERE m.folder_id = f.id AND m.conversation_id = c.id)",
      [](const Row& r) { return IdentityId(r.text_at(0)); });
  return {ids.begin(), ids.end()};
}

std::unordered_map<IdentityId, IdentityAddressSummary> address_summaries(Conn& c) {
  // Rows come grouped by identity, so each identity is looked up once, and
  // only the columns the list shows are copied out: a hundred thousand
  // address records, each with its identity's id, cost more than the query.
  // The other columns are still read, so a damaged row fails the list as
  // the per-identity read would.
  std::unordered_map<IdentityId, IdentityAddressSummary> out;
  auto q = c.query(
      "SELECT identity_id, address_normalized, message_count, display_name_last_seen, first_seen, "
      "last_seen FROM identity_addresses ORDER BY identity_id, last_seen DESC, rowid");
  IdentityAddressSummary* current = nullptr;
  std::string current_id;
  while (q.step()) {
    const auto& r = q.row();
    const auto id = r.text_view_at(0);
    if (!current || id != current_id) {
      current_id.assign(id);
      current = &out.try_emplace(IdentityId(current_id)).first->second;
    }
    current->addresses.emplace_back(r.text_view_at(1));
    current->message_count += r.i64_at(2);
    (void)r.opt_text_view_at(3);
    (void)r.i64_at(4);
    (void)r.i64_at(5);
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
