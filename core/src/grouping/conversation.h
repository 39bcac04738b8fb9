// Who a message is with, which conversation it belongs to, and the
// aggregates a conversation shows in the list (latest time and snippet,
// counts, extra participants).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "identity/self_set.h"
#include "model/types.h"
#include "store/conversations.h"
#include "store/store.h"

namespace ostrakon::grouping {

// The correspondent: the first From address unless it is the user's own,
// else the first To address that is not. None when there is no such address.
std::optional<Address> counterpart(const Message& message, const identity::SelfSet& self);

// The conversation of the message's correspondent, creating the identity and
// the conversation when needed; none without a correspondent. Records the
// sighting of the correspondent's address.
std::optional<ConversationId> resolve_conversation_for_message(store::Conn& conn,
                                                               const Message& message,
                                                               const identity::SelfSet& self,
                                                               int64_t now);

// Rewrites the aggregate columns from the stored messages, or deletes the
// conversation when it has none left. Pinned, muted and the rest stay as
// they are; a missing conversation is left alone. True when the row changed
// (or went); columns that already hold the new values are not written.
bool recompute_conversation_aggregates(store::Conn& conn, const ConversationId& id,
                                       const identity::SelfSet& self);
bool recompute_conversation_aggregates(store::Store& store, const ConversationId& id,
                                       const identity::SelfSet& self);
// The same for many distinct conversations at once, reading them all in one
// pass: what recomputing them one after another would leave.
void recompute_conversations_aggregates(store::Conn& conn, const std::vector<ConversationId>& ids,
                                        const identity::SelfSet& self);

// What a run keeps of a conversation after recomputing its aggregates: the
// aggregate columns as the row holds them, its identity's addresses, and
// where the message they come from stands (its place in the conversation's order, its seq, and
// whether it lies outside junk and trash).
struct KeptAggregates {
  store::ConversationAggregates stored;
  // The canonical addresses of the conversation's identity, which filing
  // never changes: it adds an address only to an identity it creates.
  std::vector<std::string> own;
  int64_t latest_order = 0;
  int64_t latest_seq = 0;
  bool latest_visible = false;
};
using KeptAggregatesMap = std::unordered_map<ConversationId, KeptAggregates>;

// recompute_conversations_aggregates for a batch whose rows `filed` are read
// back (store::counted_rows). A conversation `kept` holds gained only rows
// added by the batch (its caller forgets any it changed otherwise, and
// keeps nothing across writes of others): its aggregates follow from what
// is kept and its added rows, without reading its other messages. The rest
// are recomputed as usual. Afterwards `kept` holds every conversation of
// `ids` that is left, as stored. The stored result is that of
// recompute_conversations_aggregates.
void recompute_conversations_aggregates(store::Conn& conn, const std::vector<ConversationId>& ids,
                                        const identity::SelfSet& self,
                                        const std::vector<store::CountedRow>& filed,
                                        KeptAggregatesMap& kept);

// Regroups the conversation's messages into threads and writes the thread
// ids that changed.
void rethread_conversation(store::Conn& conn, const ConversationId& id);

}  // namespace ostrakon::grouping
