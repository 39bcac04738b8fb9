// The store's side of search: message ids that meet the search operators,
// filtered in SQL before the limit so that older matches are found too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ids.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// The conditions a message must meet; unset ones do not restrict.
struct MessageFilter {
  // A From address, lower-cased, contains this (already lower-cased) text.
  std::optional<std::string> from;
  // A To or Cc address, lower-cased, contains this (already lower-cased) text.
  std::optional<std::string> to;
  // The subject (empty when absent), lower-cased, contains this
  // (already lower-cased) text.
  std::optional<std::string> subject;
  bool has_attachments = false;
  bool unread = false;
  bool flagged = false;
};

// The SQL functions the filter uses, on every connection the store opens:
// address_list_contains(list_json, needle) and lower_contains(text, needle),
// with the same root-locale lower-casing as the rest of search.
void register_search_functions(Conn& conn);

// Ids of the messages that match the FTS5 expression (best match first) and
// meet the filter, at most `limit`. An expression FTS5 refuses is a database
// error.
std::vector<MessageId> fts_search(Conn& conn, const std::string& expression,
                                  const MessageFilter& filter, int64_t limit);

// Ids of the messages that meet the filter, newest first, at most `limit`.
std::vector<MessageId> filtered_message_ids(Conn& conn, const MessageFilter& filter, int64_t limit);

}  // namespace ostrakon::store
