// Who a message is with, which conversation it belongs to, and the
// aggregates a conversation shows in the list (latest time and snippet,
// counts, extra participants).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "identity/self_set.h"
#include "model/types.h"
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

// Regroups the conversation's messages into threads and writes the thread
// ids that changed.
void rethread_conversation(store::Conn& conn, const ConversationId& id);

}  // namespace ostrakon::grouping
