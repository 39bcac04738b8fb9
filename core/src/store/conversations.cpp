#include "store/conversations.h"
#include "store/store.h"

#include <fmt/format.h>

#include <optional>

#include "store/json_list.h"
#include "store/message_conditions.h"
#include "text/unicode.h"

namespace ostrakon::store {

Conversation row_to_conversation(const Row& row) {
  Conversation c;
  c.id = row.id<ConversationId>("id");
  c.identity_id = row.id<IdentityId>("identity_id");
  c.last_message_at = row.i64("last_message_at");
  c.unread_count = row.i64("unread_count");
  c.total_count = row.i64("total_count");
  c.snippet = row.opt_text("snippet");
  c.pinned = row.boolean("pinned");
  c.muted = row.boolean("muted");
  c.participants_extra = row.integer<int32_t>("participants_extra");
  c.is_mailing_list = row.boolean("is_mailing_list");
  return c;
}

int64_t total_unread(Conn& c) {
  // Unread mail in the visible folders, less that of muted conversations.
  // The first count walks the partial unread index alone; muted
  // conversations are few and have their own partial index, so no unread
  // message needs a look-up of its conversation. The indexes are named:
  // without statistics the planner prefers the folder index and then reads
  // every message row of the visible folders. A message whose conversation
  // row is gone counts, as it would with no conversation test.
  static const std::string sql = fmt::format(
      "SELECT (SELECT COUNT(*) FROM messages m INDEXED BY idx_messages_conversation_unread "
      "WHERE m.conversation_id IS NOT NULL AND {0} "
      "AND m.folder_id IN (SELECT f.id FROM folders f WHERE f.special_use NOT IN {1})) - "
      "(SELECT COUNT(*) FROM conversations c INDEXED BY idx_conversations_muted "
      "CROSS JOIN messages m INDEXED BY idx_messages_conversation_unread ON m.conversation_id = "
      "c.id "
      "WHERE c.muted != 0 AND {0} "
      "AND m.folder_id IN (SELECT f.id FROM folders f WHERE f.special_use NOT IN {1}))",
      kUnread, kHidden);
  return c.query_one(sql, [](const Row& r) { return r.i64_at(0); }).value_or(0);
}

std::optional<Conversation> get_conversation(Conn& c, const ConversationId& id) {
  return c.query_one("SELECT * FROM conversations WHERE id = ?1", row_to_conversation, id);
}

void delete_conversation(Conn& c, const ConversationId& id) {
  c.execute("DELETE FROM conversations WHERE id = ?1", id);
}

void upsert_conversation(Conn& c, const Conversation& v) {
  // A new row takes its markers from the settled stats, which hold its id
  // only if a conversation of that id was there before: the stats'
  // settling keeps them from then on. An existing row keeps its own.
  c.execute(
      "INSERT INTO conversations (id, identity_id, last_message_at, unread_count, total_count, "
      "snippet, "
      "pinned, muted, participants_extra, is_mailing_list, has_flagged, has_attachments) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "EXISTS (SELECT 1 FROM folder_conversations s WHERE s.conversation_id = ?1 "
      "AND s.flagged_count > 0), "
      "EXISTS (SELECT 1 FROM folder_conversations s WHERE s.conversation_id = ?1 "
      "AND s.attachment_count > 0)) "
      "ON CONFLICT(identity_id) DO UPDATE SET last_message_at = excluded.last_message_at, "
      "unread_count = excluded.unread_count, total_count = excluded.total_count, snippet = "
      "excluded.snippet, "
      "pinned = excluded.pinned, muted = excluded.muted, participants_extra = "
      "excluded.participants_extra, "
      "is_mailing_list = excluded.is_mailing_list",
      v.id, v.identity_id, v.last_message_at, v.unread_count, v.total_count, v.snippet, v.pinned,
      v.muted, v.participants_extra, v.is_mailing_list);
}

std::pair<bool, bool> conversation_markers(Conn& c, const ConversationId& id) {
  static const std::string sql = fmt::format(
      "SELECT EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = ?1 AND {}) AS flagged, "
      "EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = ?1 AND m.has_attachments = 1) AS "
      "attached",
      kFlagged);
  return c
      .query_one(
          sql,
          [](const Row& r) {
            return std::pair{r.boolean("flagged"), r.boolean("attached")};
          },
          id)
      .value_or(std::pair{false, false});
}

uint64_t apply_muted_addresses(Conn& c, const std::vector<std::string>& addresses) {
  if (addresses.empty()) {
    return static_cast<uint64_t>(c.execute("UPDATE conversations SET muted = 0 WHERE muted = 1"));
  }
  std::vector<std::string> prepared;
  prepared.reserve(addresses.size());
  for (const auto& a : addresses) {
    prepared.push_back(text::lower_case(text::trim_white_space(a)));
  }
  // Placeholders are numbered, so the one list serves both copies of the
  // CASE expression: the UPDATE writes only rows whose value changes.
  std::string placeholders;
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (i) placeholders += ",";
    placeholders += fmt::format("?{}", i + 1);
  }
  const std::string expr = fmt::format(
      "CASE WHEN identity_id IN (SELECT identity_id FROM identity_addresses "
      "WHERE LOWER(address_normalized) IN ({})) THEN 1 ELSE 0 END",
      placeholders);
  const std::string sql =
      fmt::format("UPDATE conversations SET muted = {0} WHERE muted != {0}", expr);
  // A list longer than SQLite's parameter limit fails to prepare and changes
  // nothing; the error is the caller's.
  auto q = c.query(sql);
  for (size_t i = 0; i < prepared.size(); ++i) q.bind(static_cast<int>(i + 1), prepared[i]);
  q.run();
  return static_cast<uint64_t>(c.changes());
}

bool is_conversation_muted(Conn& c, const ConversationId& id) {
  return c
      .query_one(
          "SELECT muted FROM conversations WHERE id = ?1",
          [](const Row& r) { return r.i64_at(0) != 0; }, id)
      .value_or(false);
}

std::optional<bool> conversation_mute_of_address(Conn& c, std::string_view address) {
  // Matched as apply_muted_addresses matches: trimmed, lower-cased.
  const auto key = text::lower_case(text::trim_white_space(address));
  const auto muted =
      c.query_one(
           "SELECT MAX(c.muted) AS muted FROM conversations c JOIN identity_addresses a "
           "ON a.identity_id = c.identity_id WHERE LOWER(a.address_normalized) = ?1",
           [](const Row& r) { return r.opt_i64("muted"); }, key)
          .value_or(std::nullopt);
  if (!muted) return std::nullopt;
  return *muted != 0;
}

std::vector<std::string> muted_identity_addresses(Conn& c) {
  auto rows = c.query_all(
      "SELECT (SELECT a.address_normalized FROM identity_addresses a WHERE a.identity_id = "
      "c.identity_id "
      "ORDER BY a.rowid LIMIT 1) FROM conversations c WHERE c.muted = 1",
      [](const Row& r) { return r.opt_text_at(0); });
  std::vector<std::string> out;
  for (auto& a : rows) {
    if (a) out.push_back(std::move(*a));
  }
  return out;
}

std::optional<Conversation> conversation_for_identity(Conn& c, const IdentityId& identity) {
  return c.query_one("SELECT * FROM conversations WHERE identity_id = ?1", row_to_conversation,
                     identity);
}

std::optional<ConversationId> conversation_id_for_identity(Conn& c, const IdentityId& identity) {
  return c.query_one(
      "SELECT id FROM conversations WHERE identity_id = ?1",
      [](const Row& r) { return ConversationId(r.text_at(0)); }, identity);
}

std::vector<ConversationId> list_all_conversation_ids(Conn& c) {
  return c.query_all("SELECT id FROM conversations",
                     [](const Row& r) { return ConversationId(r.text_at(0)); });
}

uint64_t delete_orphan_conversations(Conn& c) {
  // One index probe per conversation: collecting the distinct ids of every
  // message first would walk the whole index, a million entries on a large
  // store, at every start.
  return static_cast<uint64_t>(
      c.execute("DELETE FROM conversations WHERE NOT EXISTS (SELECT 1 FROM messages m "
                "WHERE m.conversation_id = conversations.id)"));
}

int64_t conversation_visible_unread_count(Conn& c, const ConversationId& id) {
  static const std::string sql = fmt::format(
      "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.conversation_id = ?1 AND f.special_use NOT IN {} AND {}",
      kHidden, kUnread);
  return c
      .query_one(
          sql, [](const Row& r) { return r.i64_at(0); }, id)
      .value_or(0);
}

void delete_conversations(Conn& c, const std::vector<ConversationId>& ids) {
  if (ids.empty()) return;
  c.execute("DELETE FROM conversations WHERE id IN (SELECT value FROM json_each(?1))",
            json_ids(ids));
}

// ---- Store ----

int64_t Store::total_unread() {
  auto held = lock();
  return store::total_unread(*conn_);
}

std::optional<Conversation> Store::get_conversation(const ConversationId& id) {
  auto held = lock();
  return store::get_conversation(*conn_, id);
}

void Store::delete_conversation(const ConversationId& id) {
  auto held = lock();
  return store::delete_conversation(*conn_, id);
}

void Store::upsert_conversation(const Conversation& conversation) {
  auto held = lock();
  return store::upsert_conversation(*conn_, conversation);
}

std::pair<bool, bool> Store::conversation_markers(const ConversationId& id) {
  auto held = lock();
  return store::conversation_markers(*conn_, id);
}

uint64_t Store::apply_muted_addresses(const std::vector<std::string>& addresses) {
  auto held = lock();
  return store::apply_muted_addresses(*conn_, addresses);
}

bool Store::is_conversation_muted(const ConversationId& id) {
  auto held = lock();
  return store::is_conversation_muted(*conn_, id);
}

std::optional<bool> Store::conversation_mute_of_address(std::string_view address) {
  auto held = lock();
  return store::conversation_mute_of_address(*conn_, address);
}

std::vector<std::string> Store::muted_identity_addresses() {
  auto held = lock();
  return store::muted_identity_addresses(*conn_);
}

std::optional<Conversation> Store::conversation_for_identity(const IdentityId& identity_id) {
  auto held = lock();
  return store::conversation_for_identity(*conn_, identity_id);
}

std::vector<ConversationId> Store::list_all_conversation_ids() {
  auto held = lock();
  return store::list_all_conversation_ids(*conn_);
}

uint64_t Store::delete_orphan_conversations() {
  auto held = lock();
  return store::delete_orphan_conversations(*conn_);
}

int64_t Store::conversation_visible_unread_count(const ConversationId& id) {
  auto held = lock();
  return store::conversation_visible_unread_count(*conn_, id);
}

}  // namespace ostrakon::store
