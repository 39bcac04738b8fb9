// The database schema: nineteen numbered migrations keyed by SQLite's
// user_version, run in one transaction, and the query indexes created on
// every open.
#pragma once

#include <string_view>

#include "store/sqlite.h"

namespace ostrakon::store {

// The schema version this program writes and reads.
inline constexpr int kSchemaVersion = 19;

// The SQL batch of migration step `step` (1..19); step 6 has no SQL, only
// the re-decoding procedure.
std::string_view migration_sql(int step);

// SQLite's user_version of the open file.
int read_user_version(Conn& conn);

// Throws CoreError::Migration when `version` was written by a newer program.
void refuse_newer_schema(int version);

// Brings the schema from its current version up to `target` in one
// transaction. A file above kSchemaVersion is refused untouched. Every
// failure rolls the whole batch back and throws CoreError::Migration.
// Targets below kSchemaVersion exist for tests that build old files.
void migrate(Conn& conn, int target = kSchemaVersion);

// Step 6: decodes RFC 2047 encoded words left in stored subjects and
// snippets (messages, their full-text rows, conversations). Runs inside the
// migration's transaction; SQLite errors propagate as database errors.
void m0006_redecode_encoded_headers(Conn& conn);

// The indexes the hot queries need at a million messages. They only make
// queries faster, so they are not part of user_version and are created with
// IF NOT EXISTS after the migrations on every open.
void create_query_indexes(Conn& conn);

// One statement that reads again whether the list of every account shows
// conversation ?1 (its row's in_visible_folder), from the folders' stats,
// and writes it only when it changed.
std::string_view listed_marker_sql();

}  // namespace ostrakon::store
