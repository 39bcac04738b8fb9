// Search over every account and folder: the full-text query for the free
// terms (best match first) or the newest messages, restricted by the
// operators, at most `limit` hits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"
#include "model/ids.h"

namespace ostrakon::store {
class Store;
}

namespace ostrakon::search {

struct SearchHit {
  MessageId message_id;
  std::optional<ConversationId> conversation_id;
  std::optional<std::string> subject;
  std::optional<std::string> snippet;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchResults {
  std::vector<SearchHit> hits;
};

// {"message_id", "conversation_id", "subject", "snippet"}, null for a
// missing value.
json::Ordered to_json(const SearchHit& hit);
// {"hits": [...]}
json::Ordered to_json(const SearchResults& results);

// The operators are tested over every message before the limit applies, so
// an old match is found however much newer mail there is. Store failures
// are passed on.
SearchResults search(store::Store& store, std::string_view text, int64_t limit);

}  // namespace ostrakon::search
