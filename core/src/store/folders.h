// Operations on the `folders` table, on the locked connection.
#pragma once

#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// Fills a Folder from a row by column name.
Folder row_to_folder(const Row& row);

Folder get_folder(Conn& conn, const FolderId& id);
// The account's folders with a live unread count, inbox first, then drafts,
// junk, sent, archive, trash, the rest; by name (byte order) within a role.
std::vector<Folder> list_folders(Conn& conn, const AccountId& account_id);
// Keyed by (account, path): an existing folder keeps its own id.
void upsert_folder(Conn& conn, const Folder& folder);

}  // namespace ostrakon::store
