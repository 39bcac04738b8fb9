// Each folder's statistics of each conversation with mail there (the
// folder_conversations table), as the triggers on messages leave them
// pending and the settling folds them in, and as lists and tests read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// A conversation's stats in one folder: the snippet and time of its newest
// message there, its unread messages there and whether one there is flagged
// or has attachments. Kept as ConversationFolderStats, or read as
// ConversationFolderStatsView, whose snippet is a view into the row being
// read.
template <typename Text>
struct BasicFolderStats {
  std::optional<Text> snippet;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  bool has_flagged = false;
  bool has_attachments = false;

  friend bool operator==(const BasicFolderStats&, const BasicFolderStats&) = default;

  // The same stats with `text` for the snippet.
  template <typename Other>
  BasicFolderStats<Other> with_snippet(std::optional<Other> text) const {
    return {std::move(text), last_message_at, unread_count, has_flagged, has_attachments};
  }
};
using ConversationFolderStats = BasicFolderStats<std::string>;
using ConversationFolderStatsView = BasicFolderStats<std::string_view>;

// Viewed stats copied, their snippet with them.
inline ConversationFolderStats copy_of(const ConversationFolderStatsView& s) {
  return s.with_snippet(s.snippet ? std::optional<std::string>(*s.snippet) : std::nullopt);
}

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
  ConversationFolderStatsView stats;
};

template <typename Fn>
void for_each_folder_stats(Conn& c, const FolderId& folder, Fn&& fn) {
  settle_folder_stats(c);
  auto q = c.query(
      "SELECT conversation_id, latest_at, unread_count, flagged_count > 0 AS flagged, "
      "attachment_count > 0 AS attached, snippet FROM folder_conversations WHERE folder_id = ?1");
  q.bind(1, folder);
  const int conversation_id = q.column("conversation_id"), latest_at = q.column("latest_at"),
            unread_count = q.column("unread_count"), flagged = q.column("flagged"),
            attached = q.column("attached"), snippet = q.column("snippet");
  FolderStatsRow f;
  while (q.step()) {
    const auto& r = q.row();
    f.conversation_id = r.text_view_at(conversation_id);
    f.stats.last_message_at = r.i64_at(latest_at);
    f.stats.unread_count = r.i64_at(unread_count);
    f.stats.has_flagged = r.i64_at(flagged) != 0;
    f.stats.has_attachments = r.i64_at(attached) != 0;
    f.stats.snippet = r.opt_text_view_at(snippet);
    fn(f);
  }
}

}  // namespace ostrakon::store
