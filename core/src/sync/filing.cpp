/*
 * Files fetched messages through ingest, deletes rows in chunks and recomputes the conversations
 * affected. Filing is ingest followed by settle_filed; a caller of file_messages_async must take
 * the future's result and pass it to settle_filed itself, or errors of single messages go
 * unnoticed. delete_rows only collects conversations, so recompute_touched has to run after the
 * last deletion of a run.
 */
#include "sync/filing.h"

#include <algorithm>

#include "grouping/conversation.h"
#include "imap/map.h"
#include "store/messages.h"
#include "sync/incremental.h"

namespace ostrakon::sync {

std::vector<Message> map_envelopes(const AccountId& account_id, const FolderId& folder_id,
                                   const std::vector<imap::FetchedEnvelope>& envelopes) {
  std::vector<Message> messages;
  messages.reserve(envelopes.size());
  for (const auto& envelope : envelopes)
    messages.push_back(imap::map_envelope(account_id, folder_id, envelope));
  return messages;
}

std::vector<grouping::IngestOutcome> file_envelopes(
    const SyncContext& engine, const AccountId& account_id, const FolderId& folder_id,
    const std::vector<imap::FetchedEnvelope>& envelopes, int64_t now_ms) {
  return settle_filed(engine, grouping::ingest_messages(
                                  *engine.store, map_envelopes(account_id, folder_id, envelopes),
                                  engine.self, now_ms));
}

std::future<std::vector<grouping::IngestOutcome>> file_messages_async(
    const SyncContext& engine, std::vector<Message> messages, int64_t now_ms,
    std::shared_ptr<grouping::ThreadCache> cache) {
  return grouping::ingest_messages_async(engine.store, std::move(messages), engine.self, now_ms,
                                         std::move(cache));
}

std::vector<grouping::IngestOutcome> settle_filed(const SyncContext& engine,
                                                  std::vector<grouping::IngestOutcome> outcomes) {
  // Files go in a loop of their own, before any throw: in a shared loop, an error in the first
  // outcome would leave the cached files of the later ones behind.
  for (const auto& outcome : outcomes) remove_cached_files(engine, outcome.removed_files);
  for (const auto& outcome : outcomes) {
    if (outcome.error) throw *outcome.error;
  }
  return outcomes;
}

void delete_rows(const SyncContext& engine, const std::vector<store::FolderMessage>& rows,
                 Touched& touched) {
  // The last chunk may be short: with 5 rows and a chunk of 2 the ranges are [0, 2), [2, 4) and
  // [4, 5).
  for (size_t start = 0; start < rows.size(); start += kWriteChunk) {
    const size_t end = std::min(rows.size(), start + kWriteChunk);
    auto files = engine.store->transaction([&](store::Conn& c) {
      std::vector<std::string> paths;
      for (size_t i = start; i < end; ++i) {
        auto cleared = store::clear_attachments(c, rows[i].id);
        paths.insert(paths.end(), cleared.begin(), cleared.end());
        store::delete_message(c, rows[i].id);
      }
      return paths;
    });
    // Reached only once the chunk's transaction has returned. If it throws, the files of that
    // chunk stay on disk for the rows that still refer to them, while earlier chunks remain
    // deleted.
    for (size_t i = start; i < end; ++i) touched.add(rows[i].conversation_id);
    remove_cached_files(engine, files);
  }
}

void recompute_touched(const SyncContext& engine, const Touched& touched) {
  const auto& ids = touched.ids();
  // No conversations means no transaction at all. A failure in one chunk leaves the earlier chunks
  // recomputed.
  for (size_t start = 0; start < ids.size(); start += kWriteChunk) {
    const size_t end = std::min(ids.size(), start + kWriteChunk);
    engine.store->transaction([&](store::Conn& c) {
      for (size_t i = start; i < end; ++i)
        grouping::recompute_conversation_aggregates(c, ids[i], engine.self);
    });
  }
}

}  // namespace ostrakon::sync
