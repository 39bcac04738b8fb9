// What threading reads of a conversation's messages, and the thread id it
// writes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// What threading reads of each message of a conversation, oldest first,
// packed: every text lies in one buffer, so re-threading a conversation of
// tens of thousands of messages makes a handful of allocations rather than
// several per message.
struct ThreadTable {
  // A text of `text`; `present` is false for a NULL column.
  struct Text {
    size_t offset = 0;
    size_t size = 0;
    bool present = false;
  };
  struct Entry {
    Text id;
    Text message_id_header;
    Text in_reply_to;
    Text subject;
    Text thread_id;
    // The row's conversation; only thread_table_of_rows fills it.
    Text conversation_id;
    // The row's place in its conversation's order: COALESCE(date,
    // internaldate, 0), then seq. `order_known` is false when that value
    // is not an integer, which no comparison here can place as SQLite does.
    int64_t order = 0;
    bool order_known = true;
    int64_t seq = 0;
    // The entry's references are references[refs_begin, refs_end).
    size_t refs_begin = 0;
    size_t refs_end = 0;
  };
  std::string text;
  std::vector<Text> references;
  std::vector<Entry> rows;

  std::string_view view(const Text& t) const { return {text.data() + t.offset, t.size}; }
  std::optional<std::string_view> opt_view(const Text& t) const {
    if (!t.present) return std::nullopt;
    return view(t);
  }
  // Appends the text to the buffer (absent stays absent).
  Text keep(std::optional<std::string_view> v) {
    Text t;
    if (!v) return t;
    t.offset = text.size();
    t.size = v->size();
    t.present = true;
    text.append(*v);
    return t;
  }
};

ThreadTable conversation_thread_table(Conn& c, const ConversationId& id);
// The same reads for the given messages, in seq order, each entry with its
// conversation (absent: none); ids without a row are left out.
ThreadTable thread_table_of_rows(Conn& c, const std::vector<MessageId>& ids);
// Writes a message's thread id when it differs from the stored one.
void set_message_thread_id(Conn& c, const MessageId& message, const std::string& thread_id);

}  // namespace ostrakon::store
