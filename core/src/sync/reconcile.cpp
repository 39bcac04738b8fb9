/*
 * Compares the stored flags of a folder with the server's and overwrites the rows that differ. The
 * stored UIDs decide what is asked for, so messages without a row here are not looked at. All
 * replies are collected before the first write, so a fetch that throws leaves every row as it was.
 * Queued local changes are laid over the server's flags before the comparison.
 */
#include "sync/reconcile.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "sync/filing.h"
#include "sync/incremental.h"
#include "sync/queued_flags.h"

namespace ostrakon::sync {

// Makes lists comparable as sets: [Seen, Flagged, Seen] and [Flagged, Seen] give the same result.
std::vector<std::string> as_sorted(const std::vector<Flag>& flags) {
  std::vector<std::string> names;
  names.reserve(flags.size());
  for (const Flag f : flags) names.emplace_back(to_text(f));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

uint32_t reconcile_folder_flags(const SyncContext& engine, imap::ImapTransport& imap,
                                const AccountId& account_id, const Folder& folder) {
  const auto uids = engine.store->list_message_uids(account_id, folder.id);
  if (uids.empty()) return 0;
  // UIDs mean something only within the selected folder, so the select must come before the
  // fetches.
  imap.select(folder.path, imap::SelectMode::plain());
  std::vector<imap::FlagChange> server;
  // 25,000 UIDs go out as requests of 10,000, 10,000 and 5,000; the min keeps the last range
  // inside the vector.
  for (size_t start = 0; start < uids.size(); start += kFlagFetchBatch) {
    const std::vector<uint32_t> batch(
        uids.begin() + static_cast<std::ptrdiff_t>(start),
        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + kFlagFetchBatch)));
    auto part = imap.fetch_flags(batch);
    server.insert(server.end(), std::make_move_iterator(part.begin()),
                  std::make_move_iterator(part.end()));
  }

  // What the person changed and the queue has not replayed yet is no drift.
  const auto queued = QueuedFlags::of_account(*engine.store, account_id);
  uint32_t corrected = 0;
  Touched touched;
  // Each chunk has its own transaction, so 2,500 replies are written in three, the last with 500.
  for (size_t start = 0; start < server.size(); start += kWriteChunk) {
    const size_t end = std::min(server.size(), start + kWriteChunk);
    engine.store->transaction([&](store::Conn&) {
      for (size_t i = start; i < end; ++i) {
        const auto& change = server[i];
        const auto id = engine.store->find_message_by_uid(account_id, folder.id, change.uid);
        // A reply whose UID has no row here is skipped; this pass adds no messages.
        if (!id) continue;
        const auto message = engine.store->get_message(*id);
        const auto flags = queued.over(*id, change.flags);
        if (as_sorted(message.flags) == as_sorted(flags)) continue;
        engine.store->set_flags_by_uid(account_id, folder.id, change.uid, flags);
        touched.add(message.conversation_id);
        ++corrected;
      }
    });
  }
  // Runs after all chunks, when the flags of every touched conversation are final.
  recompute_touched(engine, touched);
  if (corrected > 0) {
    spdlog::info("reconcile: папка {} — исправлено флагов у {} писем (дельты это потеряли)",
                 debug_quote(folder.path), corrected);
    engine.events.emit(event::FolderUpdated{account_id, folder.id});
  }
  return corrected;
}

}  // namespace ostrakon::sync
