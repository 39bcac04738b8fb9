/*
 * Finds who a message is with, maps that person to a conversation row and derives the row's
 * aggregate columns from stored messages. Filing calls resolve_conversation_for_message before it
 * writes a message and a recompute after it, because the recomputes read the messages back from
 * the store. The single, bulk and incremental recomputes share aggregates_of and unchanged, so
 * they build and compare the columns in the same way. The incremental one carries state between
 * batches in the caller's map and hands what it cannot update from there to the full recount.
 */
#include "grouping/conversation.h"

#include <algorithm>
#include <unordered_set>

#include "grouping/thread_cache.h"
#include "identity/graph.h"
#include "identity/normalize.h"
#include "store/conversations.h"
#include "store/identities.h"
#include "store/json_list.h"

namespace ostrakon::grouping {

// Addresses are normalized only for the self check; the one returned is as the message has it.
// With From me and To me, bob the answer is bob. An empty From gives none even when To is filled,
// and Cc is not consulted.
std::optional<Address> counterpart(const Message& message, const identity::SelfSet& self) {
  if (message.from.empty()) return std::nullopt;
  const auto& sender = message.from.front();
  if (!self.contains(identity::normalize_address(sender.address, false))) return sender;
  for (const auto& to : message.to) {
    if (!self.contains(identity::normalize_address(to.address, false))) return to;
  }
  return std::nullopt;
}

std::optional<ConversationId> resolve_conversation_for_message(store::Conn& conn,
                                                               const Message& message,
                                                               const identity::SelfSet& self,
                                                               int64_t now) {
  auto correspondent = counterpart(message, self);
  if (!correspondent) return std::nullopt;
  const auto identity =
      identity::resolve_or_create(conn, correspondent->address, correspondent->name, now, self);
  // An existing conversation is returned with its time, snippet and counts as they were, so the
  // caller must recompute once the message is written.
  if (auto existing = store::conversation_id_for_identity(conn, identity)) return existing;
  Conversation created;
  created.id = ConversationId::generate();
  created.identity_id = identity;
  // Provisional until the first recompute, but it matters later: aggregates_of falls back to the
  // stored time when the latest message has neither date.
  created.last_message_at = message.date.value_or(message.internaldate.value_or(now));
  created.snippet = message.snippet;
  store::upsert_conversation(conn, created);
  return created.id;
}

namespace {

// The aggregates of a conversation that still has messages, from its latest
// message and the addresses of its correspondent.
template <typename Own>
store::ConversationAggregates aggregates_of(int64_t stored_last_message_at, int64_t total,
                                            int64_t unread, const store::LatestMessage& latest,
                                            const Own& own, const identity::SelfSet& self) {
  store::ConversationAggregates a;
  a.total_count = total;
  a.unread_count = unread;
  a.last_message_at = latest.date.value_or(latest.internaldate.value_or(stored_last_message_at));
  a.snippet = latest.snippet;
  // A set, so that an address in several headers counts once. If bob is the correspondent and the
  // latest message is from bob to me and carol, with carol and dave in Cc, the count is 2. Only
  // the latest message is looked at, not the whole conversation.
  std::unordered_set<std::string> extra;
  for (const auto* list : {&latest.from, &latest.to, &latest.cc}) {
    for (const auto& address : *list) {
      auto canonical = identity::normalize_address(address.address, false);
      if (self.contains(canonical) || own.count(canonical)) continue;
      extra.insert(std::move(canonical));
    }
  }
  a.participants_extra = static_cast<int32_t>(extra.size());
  return a;
}

// Most recomputes (a self-set walk above all) find the row as it was; not
// writing it then spares the page and its WAL frame.
template <typename Stored>
bool unchanged(const Stored& stored, const store::ConversationAggregates& a) {
  // An aggregate column added later must be compared here too, or a change in that column alone
  // would never be written.
  return a.last_message_at == stored.last_message_at && a.unread_count == stored.unread_count &&
         a.total_count == stored.total_count && a.snippet == stored.snippet &&
         a.participants_extra == stored.participants_extra;
}

// Recomputes the conversations from all their stored messages and, with
// `kept`, keeps each one left whose latest message can be placed.
void recount_and_write(store::Conn& conn, const std::vector<ConversationId>& ids,
                       const identity::SelfSet& self, KeptAggregatesMap* kept) {
  if (ids.empty()) return;
  // Nothing below writes what another conversation's recompute reads, so
  // reading them all first gives what one recompute after another gives.
  // In the order of their ids, the conversations' index ranges and rows
  // follow one another instead of being sought all over the file.
  std::vector<ConversationId> in_order = ids;
  std::sort(in_order.begin(), in_order.end(),
            [](const ConversationId& a, const ConversationId& b) { return a.text() < b.text(); });
  const auto recounts = store::recount_conversations(conn, in_order);
  const auto addresses = store::identity_addresses_of_conversations(conn, in_order);
  const std::vector<std::string> none;
  std::vector<ConversationId> emptied;
  for (const auto& r : recounts) {
    // Testing `latest` as well as the count guards the dereference below. Such conversations have
    // nothing to derive aggregates from and are deleted together after the loop.
    if (r.total_count == 0 || !r.latest) {
      emptied.push_back(r.stored.id);
      continue;
    }
    auto it = addresses.find(r.stored.identity_id.text());
    // The views point into `addresses`, which outlives this set. `none` is a named const vector so
    // that the loop below binds to a lasting object instead of a temporary.
    std::unordered_set<std::string_view> own;
    for (const auto& address : it == addresses.end() ? none : it->second) own.insert(address);
    const auto a = aggregates_of(r.stored.last_message_at, r.total_count, r.unread_count, *r.latest,
                                 own, self);
    if (!unchanged(r.stored, a)) store::update_conversation_aggregates(conn, r.stored.id, a);
    // Kept whether or not the row was written, since `a` equals the stored columns either way.
    // Without an order, later rows could not be compared with this message, so nothing is kept.
    if (kept && r.latest_order) {
      (*kept)[r.stored.id] = KeptAggregates{a, it == addresses.end() ? none : it->second,
                                            *r.latest_order, r.latest_seq, r.latest_visible};
    }
  }
  store::delete_conversations(conn, emptied);
}

// Whether `row`, added after every stored message of its conversation,
// takes the place of the latest one: a message outside junk and trash
// comes before any inside them, then the newest, a tie going to the row
// added last.
bool takes_latest(const store::CountedRow& row, const KeptAggregates& kept) {
  // A visible row with order 40 therefore replaces a hidden latest with order 50, and a hidden row
  // never replaces a visible one.
  if (row.visible != kept.latest_visible) return row.visible;
  // The caller must have checked that `order` is set. At equal order 50, seq 8 beats seq 7.
  return *row.order > kept.latest_order ||
         (*row.order == kept.latest_order && row.seq > kept.latest_seq);
}

}  // namespace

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
  std::unordered_set<std::string> own;
  for (auto& address : store::list_addresses(conn, conversation->identity_id)) {
    own.insert(std::move(address.address_normalized));
  }
  const auto a =
      aggregates_of(conversation->last_message_at, total,
                    store::conversation_visible_unread_count(conn, id), *latest, own, self);
  // False also tells the caller that nothing was written.
  if (unchanged(*conversation, a)) return false;
  store::update_conversation_aggregates(conn, id, a);
  return true;
}

void recompute_conversations_aggregates(store::Conn& conn, const std::vector<ConversationId>& ids,
                                        const identity::SelfSet& self) {
  recount_and_write(conn, ids, self, nullptr);
}

void recompute_conversations_aggregates(store::Conn& conn, const std::vector<ConversationId>& ids,
                                        const identity::SelfSet& self,
                                        const std::vector<store::CountedRow>& filed,
                                        KeptAggregatesMap& kept) {
  // Holds pointers into `filed`, and only for conversations in `kept`; the others are recounted
  // from the store anyway.
  std::unordered_map<ConversationId, std::vector<const store::CountedRow*>> added;
  for (const auto& row : filed) {
    if (row.conversation_id && kept.count(*row.conversation_id)) {
      added[*row.conversation_id].push_back(&row);
    }
  }
  std::vector<ConversationId> recount;
  for (const auto& id : ids) {
    auto it = kept.find(id);
    auto rows = added.find(id);
    // One added row without an order sends the whole conversation to the recount, because
    // takes_latest dereferences it. So does a kept conversation that gained no rows.
    const bool placeable =
        it != kept.end() && rows != added.end() &&
        std::all_of(rows->second.begin(), rows->second.end(),
                    [](const store::CountedRow* r) { return r->order.has_value(); });
    if (!placeable) {
      recount.push_back(id);
      continue;
    }
    auto& entry = it->second;
    // Copied before the counts move: it is what the row holds now, needed for the final comparison
    // and as the fallback time.
    const auto before = entry.stored;
    const store::CountedRow* latest = nullptr;
    for (const auto* row : rows->second) {
      ++entry.stored.total_count;
      if (row->counts_unread) ++entry.stored.unread_count;
      // Each winner updates the entry, so the next row is compared with the best so far. From a
      // visible latest at order 50, added visible rows at 60 and then 55 leave the one at 60,
      // while the total grows by two.
      if (takes_latest(*row, entry)) {
        entry.latest_order = *row->order;
        entry.latest_seq = row->seq;
        entry.latest_visible = row->visible;
        latest = row;
      }
    }
    // When no added row wins, only the counts differ and the kept time, snippet and extra
    // participants still hold.
    if (latest) {
      // Its time, snippet and extra participants now come from this row.
      store::LatestMessage m;
      m.date = latest->date;
      m.internaldate = latest->internaldate;
      m.snippet = latest->snippet;
      m.from = store::parse_addresses(latest->from_json);
      m.to = store::parse_addresses(latest->to_json);
      m.cc = store::parse_addresses(latest->cc_json);
      const std::unordered_set<std::string_view> own(entry.own.begin(), entry.own.end());
      entry.stored = aggregates_of(before.last_message_at, entry.stored.total_count,
                                   entry.stored.unread_count, m, own, self);
    }
    if (!unchanged(before, entry.stored)) {
      store::update_conversation_aggregates(conn, id, entry.stored);
    }
  }
  // Erased first, so that a conversation the recount deletes or cannot place leaves no stale entry
  // behind; the recount puts the others back.
  for (const auto& id : recount) kept.erase(id);
  recount_and_write(conn, recount, self, &kept);
}

bool recompute_conversation_aggregates(store::Store& store, const ConversationId& id,
                                       const identity::SelfSet& self) {
  // One transaction covers the reads and the write, so the counts and the latest message belong to
  // the same state.
  return store.transaction(
      [&](store::Conn& c) { return recompute_conversation_aggregates(c, id, self); });
}

// Touches no aggregates, so a caller that also added messages recomputes those separately.
void rethread_conversation(store::Conn& conn, const ConversationId& id) {
  auto threads = read_threads(conn, id);
  regroup(conn, threads);
}

}  // namespace ostrakon::grouping
