/*
 * Reads and writes the sync_state row of one folder, keyed by account and folder together. The
 * free functions work on a connection the caller holds; the Store methods take the lock and
 * forward to them. The reader and the upsert cover the same six columns, so a new field has to be
 * added to both.
 */
#include "store/sync_state.h"

#include "store/store.h"

namespace ostrakon::store {

SyncState row_to_sync_state(const Row& row) {
  SyncState s;
  s.account_id = row.id<AccountId>("account_id");
  s.folder_id = row.id<FolderId>("folder_id");
  // The three times are read as optional, so a NULL column comes out absent and not as 0.
  s.last_full_sync_at = row.opt_i64("last_full_sync_at");
  s.last_incremental_at = row.opt_i64("last_incremental_at");
  s.last_flags_reconcile_at = row.opt_i64("last_flags_reconcile_at");
  s.strategy = row.enumeration<SyncStrategy>("strategy");
  return s;
}

std::optional<SyncState> get_sync_state(Conn& conn, const AccountId& account_id,
                                        const FolderId& folder_id) {
  // SELECT * is enough because the reader picks columns by name, whatever their order in the
  // table.
  return conn.query_one("SELECT * FROM sync_state WHERE account_id = ?1 AND folder_id = ?2",
                        row_to_sync_state, account_id, folder_id);
}

void upsert_sync_state(Conn& conn, const SyncState& s) {
  // ON CONFLICT needs a unique key on exactly (account_id, folder_id), or SQLite refuses the
  // statement. `excluded` names the values this INSERT tried to write.
  conn.execute(
      "INSERT INTO sync_state (account_id, folder_id, last_full_sync_at, last_incremental_at, "
      "last_flags_reconcile_at, strategy) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(account_id, folder_id) DO UPDATE SET "
      "last_full_sync_at = excluded.last_full_sync_at, "
      "last_incremental_at = excluded.last_incremental_at, "
      "last_flags_reconcile_at = excluded.last_flags_reconcile_at, "
      "strategy = excluded.strategy",
      s.account_id, s.folder_id, s.last_full_sync_at, s.last_incremental_at,
      s.last_flags_reconcile_at, s.strategy);
}

std::optional<SyncState> Store::get_sync_state(const AccountId& account_id,
                                               const FolderId& folder_id) {
  auto held = lock();
  return store::get_sync_state(*conn_, account_id, folder_id);
}
void Store::upsert_sync_state(const SyncState& state) {
  auto held = lock();
  store::upsert_sync_state(*conn_, state);
}

}  // namespace ostrakon::store
