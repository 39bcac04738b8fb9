#include "sync/initial.h"

#include <algorithm>

#include "store/sync_ops.h"
#include "sync/filing.h"
#include "sync/queued_flags.h"

namespace ostrakon::sync {

std::vector<UidRange> initial_batches(uint32_t uidnext, uint32_t limit) {
  std::vector<UidRange> batches;
  if (uidnext <= 1 || limit == 0) return batches;
  uint32_t hi = uidnext - 1;
  const uint32_t lo = std::max<uint32_t>(1, hi >= limit - 1 ? hi - (limit - 1) : 0);
  for (;;) {
    const uint32_t batch_lo = std::max(lo, hi >= kInitialBatch - 1 ? hi - (kInitialBatch - 1) : 0);
    batches.push_back({batch_lo, hi});
    if (batch_lo == lo) break;
    hi = batch_lo - 1;
  }
  return batches;
}

namespace {

// A server that reports no UIDNEXT (Courier) leaves the top of a folder that
// has messages unknown; its highest UID stands in for it, so the window and
// the stored position are what UIDNEXT would have given. Only EXISTS 0 says
// the folder is empty.
uint32_t uidnext_of(imap::ImapTransport& imap, const imap::SelectResult& selected) {
  if (selected.uidnext != 0 || selected.exists == 0) return selected.uidnext;
  const auto uids = imap.search_all_uids();
  return uids.empty() ? 0 : uidnext_after(uids.back());
}

}  // namespace

void initial_sync(const SyncContext& engine, imap::ImapTransport& imap, const AccountId& account_id,
                  const Folder& folder, const imap::SelectMode& mode, uint32_t limit,
                  int64_t now_ms) {
  const auto selected = imap.select(folder.path, mode);
  initial_sync_selected(engine, imap, account_id, folder, selected, limit, now_ms);
}

void initial_sync_selected(const SyncContext& engine, imap::ImapTransport& imap,
                           const AccountId& account_id, const Folder& folder,
                           const imap::SelectResult& selected, uint32_t limit, int64_t now_ms) {
  const uint32_t uidnext = uidnext_of(imap, selected);
  const auto batches = initial_batches(uidnext, limit);
  if (!batches.empty()) {
    const uint32_t total = batches.front().hi - batches.back().lo + 1;
    uint32_t done = 0;
    // The batch being written while the next one is on the wire; its
    // progress is reported once it is filed, before anything after it.
    std::future<std::vector<grouping::IngestOutcome>> filing;
    uint32_t filing_size = 0;
    // The batches file into the same conversations over and over, as do
    // the folders of one walk; each reads back only its own rows.
    auto cache =
        engine.filing_cache ? engine.filing_cache : std::make_shared<grouping::ThreadCache>();
    auto finish_filing = [&] {
      settle_filed(engine, filing.get());
      done += filing_size;
      engine.events.emit(event::SyncProgress{account_id, folder.path, done, total});
    };
    for (const auto& batch : batches) {
      std::vector<uint32_t> uids;
      uids.reserve(batch.hi - batch.lo + 1);
      for (uint32_t uid = batch.hi;; --uid) {
        uids.push_back(uid);
        if (uid == batch.lo) break;
      }
      // Fetched and mapped while the batch before it is written.
      std::vector<Message> messages;
      try {
        messages = map_envelopes(account_id, folder.id, imap.fetch_envelopes(uids));
      } catch (...) {
        // The batch before it was filed first: its outcome, a failure
        // included, comes before this one.
        if (filing.valid()) finish_filing();
        throw;
      }
      if (filing.valid()) finish_filing();
      filing = file_messages_async(engine, std::move(messages), now_ms, cache);
      filing_size = static_cast<uint32_t>(uids.size());
    }
    finish_filing();
    keep_queued_flags(engine, account_id, folder.id);
  }
  // The folder's position changes nothing the cache keeps: the next folder
  // of the walk may still trust it.
  engine.store->with_conn([&](store::Conn& c) {
    const auto write = [&] {
      store::set_folder_status(c, folder.id, selected.uidvalidity, uidnext, selected.highestmodseq);
    };
    if (engine.filing_cache) {
      engine.filing_cache->write_around(c, write);
    } else {
      write();
    }
  });
  engine.events.emit(event::FolderUpdated{account_id, folder.id});
}

}  // namespace ostrakon::sync
