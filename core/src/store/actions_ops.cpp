#include "store/actions_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "error/core_error.h"
#include "json/strict.h"
#include "store/folder_stats.h"
#include "store/folders.h"
#include "store/json_list.h"
#include "store/queue.h"
#include "store/schema.h"
#include "store/store.h"

namespace ostrakon::store {

std::optional<Action> get_action(Conn& conn, const ActionId& id) {
  return conn.query_one("SELECT * FROM action_queue WHERE id = ?1", row_to_action, id);
}

bool cancel_pending_action(Conn& conn, const ActionId& id) {
  return conn.execute("DELETE FROM action_queue WHERE id = ?1 AND status = 'pending'", id) > 0;
}

// The folder a row put into `dest` remembers for its way back: the one it
// leaves when it goes to Trash or Junk, kept when it only passes from one of
// those to the other, none anywhere else. In SET, the row's columns are
// still its old values.
#define OSTRAKON_MOVED_FROM(dest)                                              \
  "CASE WHEN (SELECT special_use FROM folders WHERE id = " dest                \
  ") IN ('trash','junk') THEN "                                                \
  "CASE WHEN (SELECT special_use FROM folders WHERE id = messages.folder_id) " \
  "IN ('trash','junk') THEN messages.moved_from_folder_id ELSE messages.folder_id END END"

void move_message_local(Conn& conn, const MessageId& id, const FolderId& dest) {
  conn.execute("UPDATE messages SET moved_from_folder_id = " OSTRAKON_MOVED_FROM(
                   "?2") ", folder_id = ?2, uid = NULL WHERE id = ?1",
               id, dest);
}

void set_message_uid(Conn& conn, const MessageId& id, std::optional<uint32_t> uid) {
  conn.execute("UPDATE messages SET uid = ?2 WHERE id = ?1", id, uid);
}

void move_messages_local(Conn& conn, const std::vector<MessageId>& ids, const FolderId& dest) {
  if (ids.empty()) return;
  conn.execute(
      "UPDATE messages SET moved_from_folder_id = " OSTRAKON_MOVED_FROM(
          "?2") ", folder_id = ?2, uid = NULL WHERE id IN (SELECT value FROM json_each(?1))",
      json_ids(ids), dest);
}

void delete_messages(Conn& conn, const std::vector<MessageId>& ids) {
  if (ids.empty()) return;
  const std::string list = json_ids(ids);
  transaction(conn, [&](Conn& c) {
    // The rows' full-text entries go first, all in one statement and in
    // rowid order. Left to the delete trigger, each would be removed from
    // inside the delete of its message, between the writes to the
    // message's many indexes, with the pages of both competing for the
    // cache; for a folder of thousands that is the slower way. The trigger
    // then finds each entry already gone, and still removes any this
    // statement missed.
    c.execute(
        "DELETE FROM messages_fts WHERE rowid IN "
        "(SELECT seq FROM messages WHERE id IN (SELECT value FROM json_each(?1)))",
        list);
    c.execute("DELETE FROM messages WHERE id IN (SELECT value FROM json_each(?1))", list);
  });
}

namespace {

// SQLite reads the pragma's number also as a yes/no from its lowest byte,
// so a multiple of 256 would turn spilling off and let the cache grow
// without bound: whether it spills is said again in words. 0 turns it off.
void set_spill_threshold(Conn& conn, int64_t pages) {
  conn.exec_batch(fmt::format("PRAGMA cache_spill = {}; PRAGMA cache_spill = {}", pages,
                              pages > 0 ? "ON" : "OFF"));
}

int64_t pragma_value(Conn& conn, const char* sql, int64_t fallback) {
  return conn.query_one(sql, [](const Row& r) { return r.i64_at(0); }).value_or(fallback);
}

// A positive cache size counts pages, a negative one KiB.
int64_t cache_pages(Conn& conn, int64_t size) {
  if (size >= 0) return size;
  const int64_t page_size = pragma_value(conn, "PRAGMA page_size", 4096);
  return -size * 1024 / std::max<int64_t>(page_size, 1);
}

}  // namespace

LargeWriteCache::LargeWriteCache(Conn& conn)
    : conn_(conn),
      previous_(pragma_value(conn, "PRAGMA cache_spill", 1)),
      previous_size_(pragma_value(conn, "PRAGMA cache_size", -2000)) {
  set_spill_threshold(conn_, std::max(previous_, kLargeWritePages));
  if (cache_pages(conn_, previous_size_) < kLargeWritePages) {
    conn_.exec_batch(fmt::format("PRAGMA cache_size = {}", kLargeWritePages));
  }
}

LargeWriteCache::~LargeWriteCache() {
  try {
    conn_.exec_batch(fmt::format("PRAGMA cache_size = {}", previous_size_));
    set_spill_threshold(conn_, previous_);
  } catch (const CoreError&) {
    // A pragma on an open connection does not fail; should it, the larger
    // settings only cost memory.
  }
}

void restore_message_locations(Conn& conn, const std::vector<MsgRef>& refs) {
  if (refs.empty()) return;
  // One entry per message, the last ref's: the join below must not meet a
  // row twice.
  json::Ordered rows = json::Ordered::array();
  std::unordered_set<std::string> seen;
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
    if (!seen.insert(it->message_id.text()).second) continue;
    json::Ordered row = json::Ordered::array();
    row.push_back(it->message_id.text());
    row.push_back(it->folder_id.text());
    if (it->uid) {
      row.push_back(*it->uid);
    } else {
      row.push_back(nullptr);
    }
    rows.push_back(std::move(row));
  }
  conn.execute(
      "UPDATE messages SET moved_from_folder_id = " OSTRAKON_MOVED_FROM(
          "r.folder_id") ", folder_id = r.folder_id, uid = r.uid FROM ("
      "SELECT json_extract(value, '$[0]') AS id, json_extract(value, '$[1]') AS folder_id, "
      "json_extract(value, '$[2]') AS uid FROM json_each(?1)) AS r WHERE messages.id = r.id",
      json::dump(rows));
}

#undef OSTRAKON_MOVED_FROM

std::map<MessageId, FolderId> way_back_folders(Conn& conn, const std::vector<MessageId>& ids) {
  std::map<MessageId, FolderId> out;
  if (ids.empty()) return out;
  const auto rows = conn.query_all(
      "SELECT m.id, f.id FROM messages m JOIN folders f ON f.id = m.moved_from_folder_id "
      "AND f.account_id = m.account_id "
      "WHERE m.id IN (SELECT value FROM json_each(?1)) "
      "AND f.special_use NOT IN ('trash','junk')",
      [](const Row& r) {
        return std::pair{MessageId(r.text_at(0)), FolderId(r.text_at(1))};
      },
      json_ids(ids));
  for (const auto& [message, folder] : rows) out.emplace(message, folder);
  return out;
}

void set_conversation_pin(Conn& conn, const ConversationId& id, bool pinned) {
  conn.execute("UPDATE conversations SET pinned = ?2 WHERE id = ?1", id, pinned);
}

void set_conversation_mute(Conn& conn, const ConversationId& id, bool muted) {
  conn.execute("UPDATE conversations SET muted = ?2 WHERE id = ?1", id, muted);
}

namespace {

// The list markers read again from the folders' figures, settled first: the
// move that changes the time has not settled its own changes yet.
void reread_listed(Conn& conn, const std::vector<ConversationId>& conversations) {
  settle_folder_stats(conn);
  for (const auto& id : conversations) conn.execute(listed_marker_sql(), id);
}

}  // namespace

void note_put_away(Conn& conn, const AccountId& account_id,
                   const std::vector<ConversationId>& conversations, int64_t at) {
  if (conversations.empty()) return;
  settle_folder_stats(conn);
  conn.execute(
      "UPDATE conversations SET put_away_at = ?2 WHERE id IN (SELECT value FROM json_each(?1)) "
      "AND NOT EXISTS (SELECT 1 FROM folder_conversations s JOIN folders f ON f.id = s.folder_id "
      "WHERE s.conversation_id = conversations.id AND f.account_id = ?3 "
      "AND f.special_use NOT IN ('junk','trash','archive','sent','drafts'))",
      json_ids(conversations), at, account_id);
  reread_listed(conn, conversations);
}

void forget_put_away(Conn& conn, const std::vector<ConversationId>& conversations) {
  if (conversations.empty()) return;
  conn.execute(
      "UPDATE conversations SET put_away_at = NULL WHERE id IN (SELECT value FROM json_each(?1)) "
      "AND put_away_at IS NOT NULL",
      json_ids(conversations));
  reread_listed(conn, conversations);
}

std::optional<Folder> folder_by_special_use(Conn& conn, const AccountId& account_id,
                                            SpecialUse use) {
  for (auto& f : list_folders(conn, account_id)) {
    if (f.special_use == use) return std::move(f);
  }
  return std::nullopt;
}

bool message_id_known_in_account(Conn& conn, const AccountId& account_id,
                                 const std::string& header) {
  return *conn.query_one(
      "SELECT EXISTS(SELECT 1 FROM messages WHERE account_id = ?1 AND message_id_header = ?2)",
      [](const Row& r) { return r.i64_at(0) != 0; }, account_id, header);
}

std::optional<MessageId> find_message_by_message_id_in_folder(Conn& conn,
                                                              const AccountId& account_id,
                                                              const FolderId& folder_id,
                                                              const std::string& header) {
  return conn.query_one(
      "SELECT id FROM messages WHERE account_id = ?1 AND folder_id = ?2 "
      "AND message_id_header = ?3 ORDER BY uid LIMIT 1",
      [](const Row& r) { return MessageId(r.text_at(0)); }, account_id, folder_id, header);
}

std::optional<Action> Store::get_action(const ActionId& id) {
  auto held = lock();
  return store::get_action(*conn_, id);
}
bool Store::cancel_pending_action(const ActionId& id) {
  auto held = lock();
  return store::cancel_pending_action(*conn_, id);
}
void Store::move_message_local(const MessageId& id, const FolderId& dest) {
  auto held = lock();
  store::move_message_local(*conn_, id, dest);
}
void Store::set_message_uid(const MessageId& id, std::optional<uint32_t> uid) {
  auto held = lock();
  store::set_message_uid(*conn_, id, uid);
}
void Store::set_conversation_pin(const ConversationId& id, bool pinned) {
  auto held = lock();
  store::set_conversation_pin(*conn_, id, pinned);
}
void Store::set_conversation_mute(const ConversationId& id, bool muted) {
  auto held = lock();
  store::set_conversation_mute(*conn_, id, muted);
}
std::map<MessageId, FolderId> Store::way_back_folders(const std::vector<MessageId>& ids) {
  auto held = lock();
  return store::way_back_folders(*conn_, ids);
}
std::optional<Folder> Store::folder_by_special_use(const AccountId& account_id, SpecialUse use) {
  auto held = lock();
  return store::folder_by_special_use(*conn_, account_id, use);
}
bool Store::message_id_known_in_account(const AccountId& account_id, const std::string& header) {
  auto held = lock();
  return store::message_id_known_in_account(*conn_, account_id, header);
}
std::optional<MessageId> Store::find_message_by_message_id_in_folder(const AccountId& account_id,
                                                                     const FolderId& folder_id,
                                                                     const std::string& header) {
  auto held = lock();
  return store::find_message_by_message_id_in_folder(*conn_, account_id, folder_id, header);
}

}  // namespace ostrakon::store
