// What initial and incremental sync share: filing fetched envelopes through
// ingest, deleting rows in bounded transactions, and the set of
// conversations a run must recompute once.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <unordered_set>
#include <vector>

#include "grouping/ingest.h"
#include "grouping/thread_cache.h"
#include "imap/transport.h"
#include "model/types.h"
#include "store/sync_ops.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {

// Conversation ids in the order first touched, each once.
class Touched {
 public:
  void add(const std::optional<ConversationId>& id) {
    if (id && seen_.insert(*id).second) ids_.push_back(*id);
  }
  const std::vector<ConversationId>& ids() const { return ids_; }
  size_t size() const { return ids_.size(); }

 private:
  std::vector<ConversationId> ids_;
  std::unordered_set<ConversationId> seen_;
};

// Maps and files the envelopes as one batch; throws the first failed
// message's error (the messages filed before and after it stay). Cached
// files of stale rows the batch replaced are deleted.
std::vector<grouping::IngestOutcome> file_envelopes(
    const SyncContext& engine, const AccountId& account_id, const FolderId& folder_id,
    const std::vector<imap::FetchedEnvelope>& envelopes, int64_t now_ms);

// The envelopes as messages of the folder, in their order.
std::vector<Message> map_envelopes(const AccountId& account_id, const FolderId& folder_id,
                                   const std::vector<imap::FetchedEnvelope>& envelopes);

// file_envelopes in two halves, for a caller that fetches and maps the next
// batch while this one is written: the mapped messages are filed on a
// thread of their own (grouping::ingest_messages_async, with the run's
// cache) ...
std::future<std::vector<grouping::IngestOutcome>> file_messages_async(
    const SyncContext& engine, std::vector<Message> messages, int64_t now_ms,
    std::shared_ptr<grouping::ThreadCache> cache);

// ... and, once that is done, the stale rows' cached files are deleted and
// the first failed message's error thrown, as file_envelopes does.
std::vector<grouping::IngestOutcome> settle_filed(const SyncContext& engine,
                                                  std::vector<grouping::IngestOutcome> outcomes);

// Deletes the rows with their bodies and attachment rows in transactions of
// kWriteChunk, then their cached files; their conversations go to `touched`.
void delete_rows(const SyncContext& engine, const std::vector<store::FolderMessage>& rows,
                 Touched& touched);

// Recomputes each conversation once, in transactions of kWriteChunk.
void recompute_touched(const SyncContext& engine, const Touched& touched);

}  // namespace ostrakon::sync
