/*
 * Parses the typed text once, asks the store for matching ids, then loads those messages and tests
 * each again before it becomes a hit. The JSON writers keep the hits in that order and turn absent
 * values into null.
 */
#include "search/run.h"

#include "search/query.h"
#include "store/store.h"
#include "text/unicode.h"

namespace ostrakon::search {

json::Ordered to_json(const SearchHit& hit) {
  auto opt = [](const auto& v) -> json::Ordered {
    if (!v) return nullptr;
    // Chosen at compile time: an id is written through text(), which a string lacks.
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

namespace {

// The operators as store conditions. With free terms the subject is already
// a phrase of the full-text expression.
store::MessageFilter filter_of(const ParsedQuery& q) {
  store::MessageFilter f;
  f.from = q.from;
  f.to = q.to;
  // Alone, subject:Foo filters on "foo"; with a free term, as in "subject:Foo bar", the filter's
  // subject stays unset.
  if (q.subject && q.terms.empty()) f.subject = text::lower_case(*q.subject);
  f.has_attachments = q.has_attachment;
  f.unread = q.is_unread;
  f.flagged = q.is_flagged;
  return f;
}

}  // namespace

SearchResults search(store::Store& store, std::string_view text, int64_t limit) {
  const ParsedQuery query = parse(text);
  const auto ids = store.search_message_ids(fts_expression(query), filter_of(query), limit);
  SearchResults results;
  // The limit was already spent on the ids, so a row dropped here is not replaced and fewer hits
  // than the limit can come back.
  for (auto& m : store.get_messages_by_ids(ids)) {
    // The store applied the same conditions; a row changed since is left out.
    if (!passes_filters(m, query)) continue;
    results.hits.push_back(SearchHit{std::move(m.id), std::move(m.conversation_id),
                                     std::move(m.subject), std::move(m.snippet)});
  }
  return results;
}

}  // namespace ostrakon::search
