// The conversation list: stored conversation rows turned into the rows the
// interface shows, enriched with their correspondent and markers and, in a
// folder's list, restated with that folder's own figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "viewmodel/view_models.h"

namespace ostrakon::core {

// One conversation as a complete row: its own values, then its identity's
// name, avatar colour and remote-image permission, the identity's most
// recently seen address and the conversation's flagged and attachment
// markers. A missing identity or one without addresses leaves those fields
// empty. Store errors are thrown.
viewmodel::ConversationVm enrich_conversation_vm(store::Store& store, const Conversation& c);

// Rows and conversations in pairs: a conversation with messages in the
// folder takes the folder's snippet (empty when its newest message there has
// none), newest time, unread count and markers; one without keeps its row.
void apply_folder_stats(store::Store& store, std::vector<viewmodel::ConversationVm>& rows,
                        const std::vector<Conversation>& conversations, const FolderId& folder_id);

// Pinned rows first, then greater last_message_at; equal rows keep their
// order.
void sort_conversation_list(std::vector<viewmodel::ConversationVm>& rows);

// The list filter of a command's filter text, compared byte for byte:
// "unread", "pinned", "muted", "flagged"; anything else lists all.
store::ConversationFilter conversation_filter(std::string_view text);
// No account: every account (a folder id is then ignored); an account alone:
// that account; both: that folder.
store::ConversationScope conversation_scope(const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& folder_id);

// The whole list of a scope and filter: the store's rows enriched, and in a
// folder scope restated with the folder's figures and sorted. The same rows
// as enrich_conversation_vm and apply_folder_stats applied row by row, read
// for the whole list at once. The first store error fails the list.
std::vector<viewmodel::ConversationVm> list_conversation_vms(store::Store& store,
                                                             const store::ConversationScope& scope,
                                                             store::ConversationFilter filter);

// The rows of list_conversation_vms in its order, kept compact (their texts
// in one buffer): read under the store lock and written out as JSON after
// it, without a ConversationVm per row.
class ConversationRows {
 public:
  size_t size() const { return order_.size(); }
  // viewmodel::to_json_text of the rows, byte for byte.
  std::string json_text() const;

 private:
  friend ConversationRows read_conversation_rows(store::Store& store,
                                                 const store::ConversationScope& scope,
                                                 store::ConversationFilter filter);
  struct Text {
    size_t offset = 0;
    size_t size = 0;
  };
  struct Row {
    Text id, identity_id, name, primary_address, snippet;
    int64_t last_message_at = 0;
    int64_t own_last_message_at = 0;
    int64_t unread = 0;
    int32_t avatar_color = 0;
    int32_t participants_extra = 0;
    bool is_mailing_list = false;
    bool pinned = false;
    bool muted = false;
    bool flagged = false;
    bool has_attachments = false;
    bool allow_remote_images = false;
  };
  Text keep(std::string_view text);
  std::string_view view(const Text& t) const { return {text_.data() + t.offset, t.size}; }

  std::string text_;
  std::vector<Row> rows_;        // in table order
  std::vector<uint32_t> order_;  // rows_ in the list's order
};

// The rows of a scope and filter, as list_conversation_vms gives them. The
// first store error fails the list.
ConversationRows read_conversation_rows(store::Store& store, const store::ConversationScope& scope,
                                        store::ConversationFilter filter);

}  // namespace ostrakon::core
