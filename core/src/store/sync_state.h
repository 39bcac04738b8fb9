// The per-folder sync state (`sync_state` table), on the locked connection.
#pragma once

#include <optional>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

SyncState row_to_sync_state(const Row& row);
std::optional<SyncState> get_sync_state(Conn& conn, const AccountId& account_id,
                                        const FolderId& folder_id);
// Replaces all four value columns; absent times are written as NULL, so a
// caller that wants to keep a stored time passes the old value on.
void upsert_sync_state(Conn& conn, const SyncState& state);

}  // namespace ostrakon::store
