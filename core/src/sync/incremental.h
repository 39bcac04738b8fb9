// Incremental sync of a folder with a stored position: new mail above the
// stored UIDNEXT, flag changes, vanished messages; and the rebuild of a
// folder whose position is no longer valid.
#pragma once

#include <cstdint>
#include <optional>

#include "imap/transport.h"
#include "model/enums.h"
#include "model/types.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {

// New UIDs fetched and filed per request: after a long absence one request
// for everything would outlast the FETCH limit on every pass.
inline constexpr size_t kNewMailBatch = 500;
// Rows deleted or flag lists written per transaction.
inline constexpr size_t kWriteChunk = 1000;

struct IncrementalOutcome {
  uint32_t count = 0;          // new messages as counted for newMessages
  bool needs_rebuild = false;  // UIDVALIDITY changed; count is then 0
  // The strategy that ran: full when a refused QRESYNC select was synced
  // over a plain select of the same UIDVALIDITY.
  SyncStrategy strategy = SyncStrategy::Full;
  friend bool operator==(const IncrementalOutcome&, const IncrementalOutcome&) = default;
};

IncrementalOutcome incremental_sync(const SyncContext& engine, imap::ImapTransport& imap,
                                    const AccountId& account_id, const Folder& folder,
                                    SyncStrategy strategy, const imap::SelectMode& mode,
                                    int64_t now_ms);

// Writes one reported flag list; the conversation to recompute when a
// stored row changed.
std::optional<ConversationId> apply_flag_change(store::Store& store, const AccountId& account_id,
                                                const FolderId& folder_id,
                                                const imap::FlagChange& change);

// A folder whose UIDVALIDITY changed: selected anew with `mode` first (a
// refused select leaves every row in place), then its rows with a UID are
// deleted, the newest kInitialWindow UIDs filed again and the conversations
// they were in recomputed once. Rows without a UID stay. The caller records
// the sync state.
void rebuild_folder(const SyncContext& engine, imap::ImapTransport& imap,
                    const AccountId& account_id, const Folder& folder, const imap::SelectMode& mode,
                    int64_t now_ms);

}  // namespace ostrakon::sync
