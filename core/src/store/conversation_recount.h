// What a recount of a conversation's aggregates (its newest time, counts,
// snippet and participants) reads of its messages, and the columns it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// The columns a recompute writes; pinned, muted and the rest are left alone.
struct ConversationAggregates {
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  int64_t total_count = 0;
  std::optional<std::string> snippet;
  int32_t participants_extra = 0;
};

// What the aggregates take from a conversation's latest message.
struct LatestMessage {
  std::optional<int64_t> date;
  std::optional<int64_t> internaldate;
  std::optional<std::string> snippet;
  std::vector<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
};

// For ingest and the aggregates: narrow reads and column-wise writes, so a
// recompute never writes back columns another thread may have changed.
int64_t conversation_message_count(Conn& c, const ConversationId& id);
// The latest message outside junk and trash, else the latest of all, in the
// conversation's order (date, else internal date, else 0; then insertion).
std::optional<LatestMessage> latest_conversation_message(Conn& c, const ConversationId& id);
void update_conversation_aggregates(Conn& c, const ConversationId& id,
                                    const ConversationAggregates& a);

// What a recompute reads of one conversation: the stored row, its message
// count, its visible unread count and its latest message (as
// latest_conversation_message picks it; none when no message is left).
struct ConversationRecount {
  Conversation stored;
  int64_t total_count = 0;
  int64_t unread_count = 0;
  std::optional<LatestMessage> latest;
  // Where the latest message stands: its seq, its place in the
  // conversation's order (none when that value is not an integer) and
  // whether it lies outside junk and trash.
  int64_t latest_seq = 0;
  std::optional<int64_t> latest_order;
  bool latest_visible = false;
};
// The same reads for many conversations in one statement, with the
// same indexes per conversation; ids without a row are left out, the order
// is not defined.
std::vector<ConversationRecount> recount_conversations(Conn& c,
                                                       const std::vector<ConversationId>& ids);
// The canonical addresses of the identities of the given conversations,
// keyed by identity id.
std::unordered_map<std::string, std::vector<std::string>> identity_addresses_of_conversations(
    Conn& c, const std::vector<ConversationId>& ids);
// A message row as the aggregates of its conversation count it: what
// recount_conversations reads of each row, without the conversation's
// other rows.
struct CountedRow {
  int64_t seq = 0;
  std::optional<ConversationId> conversation_id;
  // COALESCE(date, internaldate, 0); none when that value is not an integer.
  std::optional<int64_t> order;
  // Outside junk and trash: a candidate for the visible latest message.
  bool visible = false;
  // Counted by the visible unread count.
  bool counts_unread = false;
  std::optional<int64_t> date;
  std::optional<int64_t> internaldate;
  std::optional<std::string> snippet;
  // The address lists as stored (JSON), read only for a row that becomes
  // its conversation's latest.
  std::string from_json;
  std::string to_json;
  std::string cc_json;
};
// The rows above `seq` (those a batch added), in seq order.
std::vector<CountedRow> counted_rows_after(Conn& c, int64_t seq);

}  // namespace ostrakon::store
