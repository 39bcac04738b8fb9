#include "search/run.h"

#include "search/query.h"
#include "store/store.h"

namespace ostrakon::search {

json::Ordered to_json(const SearchHit& hit) {
  auto opt = [](const auto& v) -> json::Ordered {
    if (!v) return nullptr;
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
      return *v;
    } else {
      return v->text();
    }
  };
  json::Ordered j = json::Ordered::object();
  j["message_id"] = hit.message_id.text();
  j["conversation_id"] = opt(hit.conversation_id);
  j["subject"] = opt(hit.subject);
  j["snippet"] = opt(hit.snippet);
  return j;
}

json::Ordered to_json(const SearchResults& results) {
  json::Ordered hits = json::Ordered::array();
  for (const auto& h : results.hits) hits.push_back(to_json(h));
  json::Ordered j = json::Ordered::object();
  j["hits"] = std::move(hits);
  return j;
}

SearchResults search(store::Store& store, std::string_view text, int64_t limit) {
  const ParsedQuery query = parse(text);
  const auto expression = fts_expression(query);
  const auto ids = expression ? store.fts_search(*expression, limit) : store.all_message_ids(limit);
  SearchResults results;
  for (auto& m : store.get_messages_by_ids(ids)) {
    if (!passes_filters(m, query)) continue;
    results.hits.push_back(
        SearchHit{std::move(m.id), std::move(m.conversation_id), std::move(m.subject),
                  std::move(m.snippet)});
  }
  return results;
}

}  // namespace ostrakon::search
