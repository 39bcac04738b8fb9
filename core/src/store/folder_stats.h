// Each folder's statistics of each conversation with mail there (the
// folder_conversations table), as the triggers on messages leave them
// pending and the settling folds them in, and as lists and tests read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

struct ConversationFolderStats {
  std::optional<std::string> snippet;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;

  friend bool operator==(const ConversationFolderStats&, const ConversationFolderStats&) = default;
};

// Folds the changes written to messages since the last call into the
// folders' stats (folder_conversations), one row per touched folder and
// conversation. Runs in the transaction that made the changes, just before
// it commits, and before any read of the stats; outside a transaction it
// opens one. Cheap when nothing is pending.
void settle_folder_stats(Conn& c);
// The same inside an open transaction (or savepoint) the caller commits.
void settle_folder_stats_in_transaction(Conn& c);
// conversation_folder_stats of every conversation with a message in the folder.
std::unordered_map<ConversationId, ConversationFolderStats> folder_stats_of(Conn& c,
                                                                            const FolderId& folder);
std::optional<ConversationFolderStats> conversation_folder_stats(Conn& c, const ConversationId& id,
                                                                 const FolderId& folder);

// A folder's stats of one conversation as the triggers keep them; the
// texts are views into the statement's row.
struct FolderStatsRow {
  std::string_view conversation_id;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;
  std::optional<std::string_view> snippet;
};

template <typename Fn>
void for_each_folder_stats(Conn& c, const FolderId& folder, Fn&& fn) {
  settle_folder_stats(c);
  auto q = c.query(
      "SELECT conversation_id, latest_at, unread_count, flagged_count > 0, attachment_count > 0, "
      "snippet FROM folder_conversations WHERE folder_id = ?1");
  q.bind(1, folder);
  while (q.step()) {
    const auto& r = q.row();
    fn(FolderStatsRow{r.text_view_at(0), r.i64_at(1), r.i64_at(2), r.i64_at(3) != 0,
                      r.i64_at(4) != 0, r.opt_text_view_at(5)});
  }
}

}  // namespace ostrakon::store
