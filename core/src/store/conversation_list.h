// The conversation lists as the store reads them: the entries of a scope
// and filter, each with what its row shows of its identity and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"
#include "store/conversation_scope.h"
#include "store/folder_stats.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// One entry as the statement reads it: the texts are views into the
// current row and last until the callback returns.
struct ConversationListRow {
  std::string_view id;
  std::string_view identity_id;
  // None in a folder's list, which shows the folder's snippet instead.
  std::optional<std::string_view> snippet;
  std::optional<std::string_view> identity_name;  // no identity row: none
  std::string_view primary_address;
  int64_t last_message_at = 0;
  int64_t unread_count = 0;
  int64_t total_count = 0;
  int32_t avatar_color = 0;
  int32_t participants_extra = 0;
  bool pinned = false;
  bool muted = false;
  bool is_mailing_list = false;
  bool allow_remote_images = false;
  bool flagged = false;
  bool has_attachments = false;
  // In a folder's list, the conversation's stats there.
  std::optional<ConversationFolderStatsView> folder_stats;
};
// How many conversation rows the store holds.
size_t conversation_count(Conn& c);
// The entries of a scope and filter in table order (not the list's order),
// each handed to `fn` as it is read, for lists written out without a copy
// of every row. The first store error (or one `fn` throws) ends the walk.
void for_each_conversation_entry(Conn& c, const ConversationScope& scope, uint8_t filter,
                                 const std::function<void(const ConversationListRow&)>& fn);

}  // namespace ostrakon::store
