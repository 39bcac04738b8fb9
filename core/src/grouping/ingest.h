// Filing messages into the store: the correspondent's conversation, the
// threads inside it, the conversation's aggregates and the search index.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "identity/self_set.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::grouping {

class ThreadCache;

// Files a synchronised message (or the local copy of a sent one) and returns
// its conversation, none when it has no correspondent. A stored row of the
// same folder with the same Message-ID is updated instead of adding a row
// when it has no UID yet or the same UID; so is the folder's row under the
// same UID when the Message-IDs agree (both absent agrees), while one under
// another Message-ID is removed first. A reused row with a stored body keeps
// body state full. Everything runs in one
// transaction: a failure leaves nothing of this message behind.
std::optional<ConversationId> ingest_message(store::Store& store, const Message& message,
                                             const identity::SelfSet& self, int64_t now);

// Files a locally saved draft into the conversation of its first recipient
// who is not the user, and recomputes the conversation it left, if any.
// Drafts are neither threaded nor indexed here.
std::optional<ConversationId> ingest_draft_locally(store::Store& store, const Message& draft,
                                                   const identity::SelfSet& self, int64_t now);

// The outcome of one message of a batch: its conversation, or the error that
// undid it (and only it). A stale row of the folder that held the message's
// UID under another Message-ID was removed; `removed_files` are its cached
// attachment files (stored locations), for the caller to delete once the
// batch is committed.
struct IngestOutcome {
  std::optional<ConversationId> conversation;
  std::optional<CoreError> error;
  std::vector<std::string> removed_files;
};

// Files a fetched batch in one transaction, a failed message undoing only
// itself (the batch is then filed again with a savepoint per message), and
// threads and recomputes each touched conversation once at the end. The
// stored result is that of filing the messages one by one in order.
std::vector<IngestOutcome> ingest_messages(store::Store& store,
                                           const std::vector<Message>& messages,
                                           const identity::SelfSet& self, int64_t now);
// The same for one batch of a run of batches, with what the run's earlier
// batches kept of their conversations' rows (see ThreadCache); the stored
// result is the same.
std::vector<IngestOutcome> ingest_messages(store::Store& store,
                                           const std::vector<Message>& messages,
                                           const identity::SelfSet& self, int64_t now,
                                           ThreadCache* cache);

// ingest_messages on a thread of its own, returning at once, so that the
// caller can fetch or parse the next batch while this one is written. The
// future gives the outcomes or the transaction's failure; destroying it
// waits for the filing to end. Batches stay in order when the caller keeps
// at most one in flight, which is also what a shared cache needs.
std::future<std::vector<IngestOutcome>> ingest_messages_async(
    std::shared_ptr<store::Store> store, std::vector<Message> messages, identity::SelfSet self,
    int64_t now, std::shared_ptr<ThreadCache> cache = nullptr);

}  // namespace ostrakon::grouping
