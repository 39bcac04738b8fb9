// Conversation lists as whole records, for tests to hold the engine's list
// against: the conversations of a scope and filter read apart from the
// entries the commands write out, those entries copied, and their
// interface rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "viewmodel/view_models.h"

namespace ostrakon::testing {

// The conversations of a scope and filter in the list's order: pinned
// first, then newest first, then insertion order.
std::vector<Conversation> list_conversations(store::Store& store,
                                             const store::ConversationScope& scope, uint8_t filter);

// A conversation of a list with what its row shows of its identity and
// messages: the identity's name, colour and permission (no name: no
// identity row), its most recently seen address (list_addresses' first,
// empty when it has none) and the conversation's flagged and attachment
// markers (false in a folder's list, whose stats replace them, as the
// folder's snippet replaces the conversation's: none there).
struct ConversationListEntry {
  Conversation conversation;
  std::optional<std::string> identity_name;
  int32_t avatar_color = 0;
  bool allow_remote_images = false;
  std::string primary_address;
  bool flagged = false;
  bool has_attachments = false;
  // In a folder's list, the conversation's stats there.
  std::optional<store::ConversationFolderStats> folder_stats;
};
// The entries store::for_each_conversation_entry reads, copied and put in
// list_conversations' order.
std::vector<ConversationListEntry> list_conversation_entries(store::Conn& c,
                                                             const store::ConversationScope& scope,
                                                             uint8_t filter);

// Those entries as interface rows, a folder's list restated with the
// folder's stats and sorted again by them.
std::vector<viewmodel::ConversationVm> list_conversation_vms(store::Store& store,
                                                             const store::ConversationScope& scope,
                                                             store::ConversationFilter filter);

// Rows and conversations in pairs: a conversation with messages in the
// folder takes the folder's snippet (empty when its newest message there has
// none), newest time, unread count and markers; one without keeps its row.
void apply_folder_stats(store::Store& store, std::vector<viewmodel::ConversationVm>& rows,
                        const std::vector<Conversation>& conversations, const FolderId& folder_id);

// Pinned rows first, then greater last_message_at; equal rows keep their
// order.
void sort_conversation_list(std::vector<viewmodel::ConversationVm>& rows);

}  // namespace ostrakon::testing
