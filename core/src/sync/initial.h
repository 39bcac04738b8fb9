// Initial sync: the newest UIDs of a folder without a usable local
// position, fetched newest batch first and filed through ingest.
#pragma once

#include <cstdint>
#include <vector>

#include "imap/transport.h"
#include "model/types.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {

// Every caller backfills at most this many of the newest UIDs.
inline constexpr uint32_t kInitialWindow = 2000;
// UIDs per envelope fetch: progress is reported once per batch.
inline constexpr uint32_t kInitialBatch = 200;

struct UidRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
  friend bool operator==(const UidRange&, const UidRange&) = default;
};

// The UIDNEXT a folder whose highest UID is `uid` would report; 0 for none.
// No UIDNEXT can follow the largest UID there is: it then stays at it.
constexpr uint32_t uidnext_after(uint32_t uid) { return uid == UINT32_MAX ? uid : uid + 1; }

// The window below `uidnext` (at most `limit` UIDs) cut into batches of
// kInitialBatch, highest first; empty for UIDNEXT 0 or 1.
std::vector<UidRange> initial_batches(uint32_t uidnext, uint32_t limit);

// Selects the folder with `mode` and backfills it (initial_sync_selected).
void initial_sync(const SyncContext& engine, imap::ImapTransport& imap, const AccountId& account_id,
                  const Folder& folder, const imap::SelectMode& mode, uint32_t limit,
                  int64_t now_ms);

// The backfill on a folder `selected` already opened: every batch fetched
// (UIDs descending) and filed, syncProgress after each; the position is
// stored and folderUpdated emitted only when every batch is filed. The
// first failure (fetch or ingest) is thrown; batches filed before it stay.
void initial_sync_selected(const SyncContext& engine, imap::ImapTransport& imap,
                           const AccountId& account_id, const Folder& folder,
                           const imap::SelectResult& selected, uint32_t limit, int64_t now_ms);

}  // namespace ostrakon::sync
