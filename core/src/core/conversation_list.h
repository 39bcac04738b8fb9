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

// The list filter of a command's filter text, compared byte for byte:
// "unread", "pinned", "muted", "flagged"; anything else lists all.
store::ConversationFilter conversation_filter(std::string_view text);
// No account: every account (a folder id is then ignored); an account alone:
// that account; both: that folder.
store::ConversationScope conversation_scope(const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& folder_id);

// The rows of a scope and filter in the list's order, each kept as its JSON
// text: written as the store reads it, under the store lock, and joined in
// the list's order after it, without a ConversationVm or a copy of its texts
// per row.
class ConversationRows {
 public:
  size_t size() const { return order_.size(); }
  // viewmodel::to_json_text of the rows, byte for byte.
  std::string json_text() const;
  // The rows from `offset` in the list's order, at most `limit` of them,
  // beside the length of the whole list: {"total":N,"rows":[...]}. Each row
  // is written as json_text writes it; a range past the end has no rows.
  std::string range_json_text(size_t offset, size_t limit) const;

 private:
  friend ConversationRows read_conversation_rows(store::Store& store,
                                                 const store::ConversationScope& scope,
                                                 store::ConversationFilter filter);
  // A row's object in json_.
  struct Row {
    size_t offset = 0;
    size_t size = 0;
  };

  std::string json_;             // the rows' objects back to back, in table order
  std::vector<Row> rows_;        // in table order
  std::vector<uint32_t> order_;  // rows_ in the list's order
};

// The rows of a scope and filter: the store's entries with their
// identity's name, colour and permission, and in a folder's list the
// folder's stats in place of the conversation's own; pinned first, then the
// newest (the folder's stats in a folder), then the conversation's own
// newest, then table order. The first store error fails the list.
ConversationRows read_conversation_rows(store::Store& store, const store::ConversationScope& scope,
                                        store::ConversationFilter filter);

}  // namespace ostrakon::core
