// The conversations table: one list entry per correspondent, with its
// markers, mutes and unread totals. Its lists, the folders' stats of it, what
// a recount and threading read of its messages, and the message look-ups of
// ingest have headers of their own, included below for the table's users.
// These work on an already-locked connection; Store's methods wrap them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/types.h"
#include "store/conversation_list.h"
#include "store/conversation_recount.h"
#include "store/conversation_scope.h"
#include "store/folder_stats.h"
#include "store/messages.h"
#include "store/sqlite.h"
#include "store/thread_table.h"

namespace ostrakon::store {

Conversation row_to_conversation(const Row& row);

int64_t total_unread(Conn& c);
std::optional<Conversation> get_conversation(Conn& c, const ConversationId& id);
void delete_conversation(Conn& c, const ConversationId& id);
void upsert_conversation(Conn& c, const Conversation& conv);
std::pair<bool, bool> conversation_markers(Conn& c, const ConversationId& id);
uint64_t apply_muted_addresses(Conn& c, const std::vector<std::string>& addresses);
bool is_conversation_muted(Conn& c, const ConversationId& id);
std::vector<std::string> muted_identity_addresses(Conn& c);
// None when no conversation's identity holds the address, else whether one
// of those conversations is muted.
std::optional<bool> conversation_mute_of_address(Conn& c, std::string_view address);
std::optional<Conversation> conversation_for_identity(Conn& c, const IdentityId& identity);
// Only the id of that conversation: what filing a message needs of it.
std::optional<ConversationId> conversation_id_for_identity(Conn& c, const IdentityId& identity);
std::vector<ConversationId> list_all_conversation_ids(Conn& c);
uint64_t delete_orphan_conversations(Conn& c);
int64_t conversation_visible_unread_count(Conn& c, const ConversationId& id);
void delete_conversations(Conn& c, const std::vector<ConversationId>& ids);

}  // namespace ostrakon::store
