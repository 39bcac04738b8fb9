// The context a folder sync runs in (the store, the event bus, the user's
// own addresses and the attachment cache) and the body prefetch that runs
// after each folder's sync step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "event/event.h"
#include "grouping/thread_cache.h"
#include "identity/self_set.h"
#include "imap/transport.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::sync {

struct SyncContext {
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  identity::SelfSet self;
  std::filesystem::path attachments_dir;
  // What the backfills of this engine's walk keep of the conversations they
  // file into, from batch to batch and folder to folder (copies of the
  // engine share it: one backfill at a time).
  std::shared_ptr<grouping::ThreadCache> filing_cache = std::make_shared<grouping::ThreadCache>();

  // Reads the settings, derives the date cut-off from syncMonths and
  // prefetches the folder's bodies (prefetch_folder_bodies).
  void prefetch_folder(imap::ImapTransport& imap, const AccountId& account_id, const Folder& folder,
                       int64_t now_ms) const;

  // The full walk of one account: connect (connectionState either way),
  // replay the queue (its failure ignored), list and merge the server's
  // folders, then sync every sync-enabled folder in store order. A folder
  // the server does not list or lists as not selectable, and one whose
  // command the server refused while the session survived, is skipped for
  // this pass with a warning; any other folder failure ends the walk. A
  // session lost underway (a timed-out body fetch) is reconnected once
  // before the next folder and once before returning.
  void sync_account(imap::ImapTransport& imap, const AccountId& account_id, int64_t now_ms) const;

  // Server folders into local rows, matched by byte-exact path; rows the
  // server no longer lists are kept as they are.
  void upsert_folders(const AccountId& account_id,
                      const std::vector<imap::RawFolder>& server_folders) const;

  // Strategy, forced backfill of a never-completed one, initial or
  // incremental sync (with rebuild), sync state, flag gate, body prefetch.
  void sync_folder(imap::ImapTransport& imap, const AccountId& account_id, const Folder& folder,
                   const std::vector<std::string>& capabilities, int64_t now_ms) const;

  // Reconciles the folder's flags when the last reconcile is 15 minutes or
  // more before now_ms; the first sight only stamps. Never trash or junk.
  void maybe_reconcile_flags(imap::ImapTransport& imap, const AccountId& account_id,
                             const Folder& folder, int64_t now_ms) const;

  void record_sync_state(const AccountId& account_id, const FolderId& folder_id,
                         SyncStrategy strategy, int64_t now_ms, bool full) const;
};

// Flag reconcile runs at most this often per folder.
inline constexpr int64_t kReconcileIntervalMs = 900'000;

// Bodies prefetched per batch, and batches per folder and pass: a large
// backlog is worked off newest first over several passes without making any
// one pass long.
inline constexpr int64_t kPrefetchBatch = 25;
inline constexpr int kPrefetchBatchesPerPass = 2;
// Larger messages are only fetched when opened.
inline constexpr int64_t kPrefetchMaxSize = 1'048'576;
inline constexpr int64_t kMonthMillis = 2'592'000'000;  // 30 days

// The earliest message date prefetch takes: now − months × 30 days,
// saturating; no limit (INT64_MIN) for months ≤ 0.
int64_t prefetch_cutoff(int64_t now_ms, int64_t sync_months);

// Up to two batches of the newest candidates without a stored body. A
// failed download is logged and skipped; when it took the session with it
// (a timed-out FETCH) the rest of the batch is not tried. Throws only for
// the candidate query.
void prefetch_folder_bodies(const SyncContext& engine, imap::ImapTransport& imap,
                            const AccountId& account_id, const Folder& folder, int64_t cutoff,
                            int64_t now_ms);

// Deletes cached attachment files by their stored locations, once the rows
// naming them are gone; failures are ignored.
void remove_cached_files(const SyncContext& engine, const std::vector<std::string>& locations);

}  // namespace ostrakon::sync
