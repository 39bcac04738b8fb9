// JSON text of the long list results written directly: the conversation and
// identity lists run to tens of thousands of rows, and building an ordered_json tree per
// row costs more than the query. The text is byte for byte what
// json::dump(to_json(list)) gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewmodel/view_models.h"

namespace ostrakon::viewmodel {

std::string to_json_text(const std::vector<ConversationVm>& list);

// A conversation row's fields with its texts as views: a list written
// straight from the store's rows, without a ConversationVm for each. The
// members bear ConversationVm's names, as one field list (list_fields.h)
// writes both.
struct ConversationRowRef {
  std::string_view id;
  std::string_view identity_id;
  std::string_view name;
  std::string_view primary_address;
  int32_t avatar_color = 0;
  int32_t participants_extra = 0;
  bool is_mailing_list = false;
  int64_t last_message_at = 0;
  std::string_view snippet;
  int64_t unread = 0;
  bool pinned = false;
  bool muted = false;
  bool flagged = false;
  bool has_attachments = false;
  bool allow_remote_images = false;
  // The texts are known to be UTF-8 (read through the store, which checks
  // them), so the writer need not check them again.
  bool utf8_checked = false;
};
// Appends the row's object, the same text to_json_text gives for the
// equal ConversationVm.
void append_json(std::string& out, const ConversationRowRef& row);
std::string to_json_text(const std::vector<MessageVm>& list);
std::string to_json_text(const std::vector<IdentityVm>& list);

}  // namespace ostrakon::viewmodel
