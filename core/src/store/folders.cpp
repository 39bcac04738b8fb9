#include "store/folders.h"

#include "store/store.h"

namespace ostrakon::store {

Folder row_to_folder(const Row& row) {
  Folder f;
  f.id = row.id<FolderId>("id");
  f.account_id = row.id<AccountId>("account_id");
  f.path = row.text("path");
  f.name = row.text("name");
  f.special_use = row.enumeration<SpecialUse>("special_use");
  f.uidvalidity = row.opt_integer<uint32_t>("uidvalidity");
  f.uidnext = row.opt_integer<uint32_t>("uidnext");
  f.highestmodseq = row.opt_u64_bits("highestmodseq");
  f.unread_count = row.i64("unread_count");
  f.total_count = row.i64("total_count");
  f.subscribed = row.boolean("subscribed");
  f.sync_enabled = row.boolean("sync_enabled");
  return f;
}

Folder get_folder(Conn& conn, const FolderId& id) {
  auto f = conn.query_one("SELECT * FROM folders WHERE id = ?1", row_to_folder, id);
  if (!f) throw CoreError::not_found("folder " + id.text());
  return std::move(*f);
}

std::vector<Folder> list_folders(Conn& conn, const AccountId& account_id) {
  // In drafts every message counts; elsewhere a message is unread when its
  // flags hold neither seen nor draft, and it counts only when it has a
  // conversation: mail without one (from the person to the person only, or
  // with no sender) is shown in no list, so its count could never be
  // cleared. The counts repeat the conditions of the partial indexes
  // idx_messages_folder_unread and idx_messages_conversation_unread word for
  // word and name them: without statistics the planner would otherwise walk
  // every row of the folder (seconds at a million messages) instead of only
  // the unread ones. The folder's unread rows without a conversation are
  // few and sit at the head of the second index, so they are counted there
  // and taken off, where a test of each unread row would read its table row.
  // The indexes are created on every open.
  return conn.query_all(
      "SELECT f.id, f.account_id, f.path, f.name, f.special_use, f.uidvalidity, f.uidnext, "
      "f.highestmodseq, f.total_count, f.subscribed, f.sync_enabled, "
      "CASE WHEN f.special_use = 'drafts' "
      "THEN (SELECT COUNT(*) FROM messages WHERE folder_id = f.id) "
      "ELSE (SELECT COUNT(*) FROM messages INDEXED BY idx_messages_folder_unread "
      "WHERE folder_id = f.id "
      "AND flags_json NOT LIKE '%\"seen\"%' AND flags_json NOT LIKE '%\"draft\"%') - "
      "(SELECT COUNT(*) FROM messages INDEXED BY idx_messages_conversation_unread "
      "WHERE conversation_id IS NULL AND folder_id = f.id "
      "AND flags_json NOT LIKE '%\"seen\"%' AND flags_json NOT LIKE '%\"draft\"%') "
      "END AS unread_count "
      "FROM folders f WHERE f.account_id = ?1 "
      "ORDER BY CASE f.special_use WHEN 'inbox' THEN 0 WHEN 'drafts' THEN 1 WHEN 'junk' THEN 2 "
      "WHEN 'sent' THEN 3 WHEN 'archive' THEN 4 WHEN 'trash' THEN 5 ELSE 6 END, "
      "f.name COLLATE BINARY",
      row_to_folder, account_id);
}

void upsert_folder(Conn& conn, const Folder& f) {
  conn.execute(
      "INSERT INTO folders (id, account_id, path, name, special_use, uidvalidity, uidnext, "
      "highestmodseq, unread_count, total_count, subscribed, sync_enabled) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(account_id, path) DO UPDATE SET name = excluded.name, "
      "special_use = excluded.special_use, uidvalidity = excluded.uidvalidity, "
      "uidnext = excluded.uidnext, highestmodseq = excluded.highestmodseq, "
      "unread_count = excluded.unread_count, total_count = excluded.total_count, "
      "subscribed = excluded.subscribed, sync_enabled = excluded.sync_enabled",
      f.id, f.account_id, f.path, f.name, f.special_use, f.uidvalidity, f.uidnext, f.highestmodseq,
      f.unread_count, f.total_count, f.subscribed, f.sync_enabled);
}

Folder Store::get_folder(const FolderId& id) {
  auto held = lock();
  return store::get_folder(*conn_, id);
}
std::vector<Folder> Store::list_folders(const AccountId& account_id) {
  auto held = lock();
  return store::list_folders(*conn_, account_id);
}
void Store::upsert_folder(const Folder& folder) {
  auto held = lock();
  store::upsert_folder(*conn_, folder);
}

}  // namespace ostrakon::store
