#include "grouping/conversation.h"

#include <unordered_set>

#include "grouping/thread.h"
#include "identity/graph.h"
#include "identity/normalize.h"
#include "store/conversations.h"
#include "store/identities.h"

namespace ostrakon::grouping {

std::optional<Address> counterpart(const Message& message, const identity::SelfSet& self) {
  if (message.from.empty()) return std::nullopt;
  const auto& sender = message.from.front();
  if (!self.contains(identity::normalize_address(sender.address, false))) return sender;
  for (const auto& to : message.to) {
    if (!self.contains(identity::normalize_address(to.address, false))) return to;
  }
  return std::nullopt;
}

std::optional<ConversationId> resolve_conversation_for_message(store::Conn& conn, const Message& message,
                                                               const identity::SelfSet& self, int64_t now) {
  auto correspondent = counterpart(message, self);
  if (!correspondent) return std::nullopt;
  const auto identity = identity::resolve_or_create(conn, correspondent->address, correspondent->name, now, self);
  if (auto existing = store::conversation_for_identity(conn, identity)) return existing->id;
  Conversation created;
  created.id = ConversationId::generate();
  created.identity_id = identity;
  created.last_message_at = message.date.value_or(message.internaldate.value_or(now));
  created.snippet = message.snippet;
  store::upsert_conversation(conn, created);
  return created.id;
}

bool recompute_conversation_aggregates(store::Conn& conn, const ConversationId& id,
                                       const identity::SelfSet& self) {
  auto conversation = store::get_conversation(conn, id);
  if (!conversation) return false;
  const int64_t total = store::conversation_message_count(conn, id);
  auto latest = total > 0 ? store::latest_conversation_message(conn, id) : std::nullopt;
  if (!latest) {
    store::delete_conversation(conn, id);
    return true;
  }
  store::ConversationAggregates a;
  a.total_count = total;
  a.unread_count = store::conversation_visible_unread_count(conn, id);
  a.last_message_at = latest->date.value_or(latest->internaldate.value_or(conversation->last_message_at));
  a.snippet = latest->snippet;

  std::unordered_set<std::string> own;
  for (auto& address : store::list_addresses(conn, conversation->identity_id)) {
    own.insert(std::move(address.address_normalized));
  }
  std::unordered_set<std::string> extra;
  for (const auto* list : {&latest->from, &latest->to, &latest->cc}) {
    for (const auto& address : *list) {
      auto canonical = identity::normalize_address(address.address, false);
      if (self.contains(canonical) || own.count(canonical)) continue;
      extra.insert(std::move(canonical));
    }
  }
  a.participants_extra = static_cast<int32_t>(extra.size());
  // Most recomputes (a self-set walk above all) find the row as it was; not
  // writing it then spares the page and its WAL frame.
  if (a.last_message_at == conversation->last_message_at &&
      a.unread_count == conversation->unread_count && a.total_count == conversation->total_count &&
      a.snippet == conversation->snippet &&
      a.participants_extra == conversation->participants_extra) {
    return false;
  }
  store::update_conversation_aggregates(conn, id, a);
  return true;
}

bool recompute_conversation_aggregates(store::Store& store, const ConversationId& id,
                                       const identity::SelfSet& self) {
  return store.transaction(
      [&](store::Conn& c) { return recompute_conversation_aggregates(c, id, self); });
}

void rethread_conversation(store::Conn& conn, const ConversationId& id) {
  const auto table = store::conversation_thread_table(conn, id);
  std::vector<std::string_view> references;
  references.reserve(table.references.size());
  for (const auto& r : table.references) references.push_back(table.view(r));
  std::vector<ThreadKey> keys;
  keys.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    keys.push_back({table.opt_view(row.message_id_header), table.opt_view(row.in_reply_to),
                    table.opt_view(row.subject),
                    std::span<const std::string_view>(references).subspan(row.refs_begin,
                                                                          row.refs_end - row.refs_begin)});
  }
  const auto roots = thread_roots(keys);
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const auto thread = table.view(table.rows[roots[i]].id);
    if (table.opt_view(table.rows[i].thread_id) != thread) {
      store::set_message_thread_id(conn, MessageId(std::string(table.view(table.rows[i].id))),
                                   std::string(thread));
    }
  }
}

}  // namespace ostrakon::grouping
