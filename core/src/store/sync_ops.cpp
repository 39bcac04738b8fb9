/*
 * Runs the folder-level SQL on the messages and folders tables in two layers: free functions that
 * take a connection the caller already holds, and Store methods of the same names that take the
 * store's lock and forward to them. Messages are addressed by account, folder and UID together,
 * because a UID identifies a message only within its folder. Rows whose uid is NULL match no
 * lookup, update or delete by UID, but they do appear in the folder listing and the count.
 */
#include "store/sync_ops.h"

#include "store/json_list.h"
#include "store/store.h"

namespace ostrakon::store {

bool set_flags_by_uid(Conn& conn, const AccountId& account_id, const FolderId& folder_id,
                      uint32_t uid, const std::vector<Flag>& flags) {
  const std::string text = json_vec(flags);
  // The comparison sits in the WHERE clause, so one statement both checks and writes, and the
  // number of rows hit is the answer. False has two meanings: the stored text is already the same,
  // or no row has this UID; apply_flag_change tells them apart by looking the UID up afterwards.
  return conn.execute(
             "UPDATE messages SET flags_json = ?4 WHERE account_id = ?1 AND folder_id = ?2 "
             "AND uid = ?3 AND flags_json != ?4",
             account_id, folder_id, uid, text) > 0;
}

std::vector<uint32_t> list_message_uids(Conn& conn, const AccountId& account_id,
                                        const FolderId& folder_id) {
  // Rows without a UID are filtered out here because the reader below asks for a plain integer,
  // with no form for an absent one. There is no ORDER BY, so callers must not rely on the order.
  return conn.query_all(
      "SELECT uid FROM messages WHERE account_id = ?1 AND folder_id = ?2 AND uid IS NOT NULL",
      [](const Row& r) { return r.integer<uint32_t>("uid"); }, account_id, folder_id);
}

void set_folder_status(Conn& conn, const FolderId& id, uint32_t uidvalidity, uint32_t uidnext,
                       std::optional<uint64_t> highestmodseq) {
  // IS NOT is used because NULL can stand on either side: NULL IS NOT 5 is true, so a folder's
  // first status gets written, while NULL IS NOT NULL is false and leaves the row alone. With !=
  // those comparisons would yield NULL, and a folder with no stored status would never get one. An
  // unknown folder id changes nothing, since no row is inserted.
  conn.execute(
      "UPDATE folders SET uidvalidity = ?2, uidnext = ?3, highestmodseq = ?4 WHERE id = ?1 "
      "AND (uidvalidity IS NOT ?2 OR uidnext IS NOT ?3 OR highestmodseq IS NOT ?4)",
      id, uidvalidity, uidnext, highestmodseq);
}

std::optional<MessageId> find_message_by_uid(Conn& conn, const AccountId& account_id,
                                             const FolderId& folder_id, uint32_t uid) {
  return conn.query_one(
      "SELECT id FROM messages WHERE account_id = ?1 AND folder_id = ?2 AND uid = ?3",
      [](const Row& r) { return MessageId(r.text_at(0)); }, account_id, folder_id, uid);
}

std::vector<FolderMessage> list_folder_messages(Conn& conn, const AccountId& account_id,
                                                const FolderId& folder_id) {
  // Unlike list_message_uids this keeps rows without a UID, with `uid` absent. A caller that
  // compares with the server's UIDs must skip those, or it would take a draft still waiting for
  // its upload for a message the server has dropped.
  return conn.query_all(
      "SELECT id, uid, conversation_id FROM messages WHERE account_id = ?1 AND folder_id = ?2",
      [](const Row& r) {
        return FolderMessage{r.id<MessageId>("id"), r.opt_integer<uint32_t>("uid"),
                             r.opt_id<ConversationId>("conversation_id")};
      },
      account_id, folder_id);
}

void delete_message_by_uid(Conn& conn, const AccountId& account_id, const FolderId& folder_id,
                           uint32_t uid) {
  // Hands back no attachment paths; delete_rows in sync/filing.cpp is the way to delete rows
  // together with their cached files.
  conn.execute("DELETE FROM messages WHERE account_id = ?1 AND folder_id = ?2 AND uid = ?3",
               account_id, folder_id, uid);
}

int64_t count_messages_in_folder(Conn& conn, const AccountId& account_id,
                                 const FolderId& folder_id) {
  // COUNT(*) without GROUP BY yields one row even for an empty folder (the value 0), so the result
  // can be dereferenced without a check.
  return *conn.query_one(
      "SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND folder_id = ?2",
      [](const Row& r) { return r.i64_at(0); }, account_id, folder_id);
}

bool Store::set_flags_by_uid(const AccountId& account_id, const FolderId& folder_id, uint32_t uid,
                             const std::vector<Flag>& flags) {
  auto held = lock();
  // The store:: qualifier is needed: inside the method the bare name would find the method itself.
  // `held` stays in scope until the query has returned.
  return store::set_flags_by_uid(*conn_, account_id, folder_id, uid, flags);
}
std::vector<uint32_t> Store::list_message_uids(const AccountId& account_id,
                                               const FolderId& folder_id) {
  auto held = lock();
  return store::list_message_uids(*conn_, account_id, folder_id);
}
void Store::set_folder_status(const FolderId& id, uint32_t uidvalidity, uint32_t uidnext,
                              std::optional<uint64_t> highestmodseq) {
  auto held = lock();
  store::set_folder_status(*conn_, id, uidvalidity, uidnext, highestmodseq);
}
std::optional<MessageId> Store::find_message_by_uid(const AccountId& account_id,
                                                    const FolderId& folder_id, uint32_t uid) {
  auto held = lock();
  return store::find_message_by_uid(*conn_, account_id, folder_id, uid);
}
std::vector<FolderMessage> Store::list_folder_messages(const AccountId& account_id,
                                                       const FolderId& folder_id) {
  auto held = lock();
  return store::list_folder_messages(*conn_, account_id, folder_id);
}
void Store::delete_message_by_uid(const AccountId& account_id, const FolderId& folder_id,
                                  uint32_t uid) {
  auto held = lock();
  store::delete_message_by_uid(*conn_, account_id, folder_id, uid);
}
int64_t Store::count_messages_in_folder(const AccountId& account_id, const FolderId& folder_id) {
  auto held = lock();
  return store::count_messages_in_folder(*conn_, account_id, folder_id);
}

}  // namespace ostrakon::store
