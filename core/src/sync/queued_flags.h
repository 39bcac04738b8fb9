// The flag changes the person made that the action queue has not carried to
// the server yet. Until their replay the server's flags of those messages
// are older than the rows'. Whatever files the server's flags onto a row
// keeps the queued ones: else the change shows undone, and under a full
// comparison, which reads no flag changes back, stays undone here once the
// replay has made it on the server.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/types.h"
#include "store/store.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {

class QueuedFlags {
 public:
  // The account's pending flag actions, oldest first.
  static QueuedFlags of_account(store::Store& store, const AccountId& account_id);

  // The rows that have a queued change.
  std::vector<MessageId> rows() const;
  // `flags` with every queued change of row `id` laid over it in the order
  // they were made; as they were when the row has none.
  std::vector<Flag> over(const MessageId& id, std::vector<Flag> flags) const;

 private:
  // Row id → (flag, set), in queue order.
  std::unordered_map<std::string, std::vector<std::pair<Flag, bool>>> changes_;
};

// Lays the queued changes over the rows of the folder, once the server's
// flags have been filed there; the conversations of the rows it changes
// are recomputed. Returns how many rows it changed.
size_t keep_queued_flags(const SyncContext& engine, const AccountId& account_id,
                         const FolderId& folder_id);

}  // namespace ostrakon::sync
