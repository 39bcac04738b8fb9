/*
 * Reads the message rows that a conversation's stored totals are worked out from, and writes
 * finished totals back to its row. The same facts can be had for one conversation through separate
 * small queries, for a list of ids through one joined statement, or row by row for messages above
 * a given seq. The rows read singly carry the results of the visibility and unread tests, so a
 * caller can add them up without reading the rest of the conversation. Working out the totals
 * between reading and writing is left to the caller, and all of it runs on the connection passed
 * in.
 */
#include "store/conversation_recount.h"

#include <fmt/format.h>

#include "store/conversations.h"
#include "store/json_list.h"
#include "store/message_conditions.h"

namespace ostrakon::store {

// Counts messages in every folder, junk and trash included, unlike the unread count of a recount.
// An id without messages gives 0.
int64_t conversation_message_count(Conn& c, const ConversationId& id) {
  return c
      .query_one(
          "SELECT COUNT(*) FROM messages WHERE conversation_id = ?1",
          [](const Row& r) { return r.i64_at(0); }, id)
      .value_or(0);
}

std::optional<LatestMessage> latest_conversation_message(Conn& c, const ConversationId& id) {
  // Both queries below share this mapper, which reads columns by name, so their select lists must
  // keep the same names.
  auto map = [](const Row& r) {
    LatestMessage m;
    m.date = r.opt_i64("date");
    m.internaldate = r.opt_i64("internaldate");
    m.snippet = r.opt_text("snippet");
    m.from = parse_addresses(r.text("from_json"));
    m.to = parse_addresses(r.text("to_json"));
    m.cc = parse_addresses(r.text("cc_json"));
    return m;
  };
  // Newest first along the (conversation, date, seq) index, stopping at the
  // first message outside junk and trash; only when there is none, the
  // newest of all.
  auto visible = c.query_one(
      "SELECT m.date, m.internaldate, m.snippet, m.from_json, m.to_json, m.cc_json FROM messages m "
      "WHERE m.conversation_id = ?1 AND m.folder_id NOT IN "
      "(SELECT f.id FROM folders f WHERE f.special_use IN " OSTRAKON_TRASH_OR_JUNK
      ") "
      "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC LIMIT 1",
      map, id);
  // Reached with nothing when every message lies in junk or trash, or there is none; the second
  // query drops the folder test and tells the two apart. In both, a message without a date but
  // with internaldate 500 sorts ahead of one dated 400, and of two equal times the higher seq
  // wins.
  if (visible) return visible;
  return c.query_one(
      "SELECT m.date, m.internaldate, m.snippet, m.from_json, m.to_json, m.cc_json FROM messages m "
      "WHERE m.conversation_id = ?1 ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC "
      "LIMIT 1",
      map, id);
}

void update_conversation_aggregates(Conn& c, const ConversationId& id,
                                    const ConversationAggregates& a) {
  // The id is bound first, as ?1, though it stands last in the statement. An id without a row
  // updates nothing.
  c.execute(
      "UPDATE conversations SET last_message_at = ?2, unread_count = ?3, total_count = ?4, snippet "
      "= ?5, "
      "participants_extra = ?6 WHERE id = ?1",
      id, a.last_message_at, a.unread_count, a.total_count, a.snippet, a.participants_extra);
}

std::vector<ConversationRecount> recount_conversations(Conn& c,
                                                       const std::vector<ConversationId>& ids) {
  if (ids.empty()) return {};
  // Per conversation the same look-ups as conversation_message_count,
  // conversation_visible_unread_count and latest_conversation_message, in
  // one statement: thousands of conversations cost one preparation and one
  // walk instead of four statements each.
  static const std::string sql = fmt::format(
      "SELECT c.*, r.total AS recount_total, r.unread AS recount_unread, "
      "m.seq IS NOT NULL AS recount_has_latest, m.date AS latest_date, "
      "m.internaldate AS latest_internaldate, m.snippet AS latest_snippet, "
      "m.from_json AS latest_from, m.to_json AS latest_to, m.cc_json AS latest_cc, "
      "m.seq AS latest_seq, {2} AS latest_order, {3} AS latest_visible "
      "FROM (SELECT c.rowid AS conversation_row, "
      "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS total, "
      "(SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.conversation_id = c.id AND f.special_use NOT IN {0} AND {1}) AS unread, "
      "COALESCE((SELECT m.seq FROM messages m WHERE m.conversation_id = c.id AND m.folder_id NOT "
      "IN "
      "(SELECT f.id FROM folders f WHERE f.special_use IN " OSTRAKON_TRASH_OR_JUNK
      ") "
      "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC LIMIT 1), "
      "(SELECT m.seq FROM messages m WHERE m.conversation_id = c.id "
      "ORDER BY COALESCE(m.date, m.internaldate, 0) DESC, m.seq DESC LIMIT 1)) AS latest "
      "FROM json_each(?1) j JOIN conversations c ON c.id = j.value) r "
      "JOIN conversations c ON c.rowid = r.conversation_row "
      "LEFT JOIN messages m ON m.seq = r.latest",
      kHidden, kUnread, kIntegerOrder, kVisible);
  // The inner select finds each conversation's counts and the seq of its latest message; the outer
  // joins then fetch the full rows by those keys. The recount_ and latest_ aliases keep these
  // columns apart from those of c.*, which has a snippet and counts of its own. An id given twice
  // comes back twice.
  return c.query_all(
      sql,
      [](const Row& r) {
        ConversationRecount out;
        out.stored = row_to_conversation(r);
        out.total_count = r.i64("recount_total");
        out.unread_count = r.i64("recount_unread");
        // The LEFT JOIN keeps a conversation without messages, with every m column NULL. Its
        // latest then stays empty and the latest_ fields keep their defaults, while both counts
        // are 0.
        if (r.boolean("recount_has_latest")) {
          LatestMessage m;
          m.date = r.opt_i64("latest_date");
          m.internaldate = r.opt_i64("latest_internaldate");
          m.snippet = r.opt_text("latest_snippet");
          m.from = parse_addresses(r.text("latest_from"));
          m.to = parse_addresses(r.text("latest_to"));
          m.cc = parse_addresses(r.text("latest_cc"));
          out.latest = std::move(m);
          out.latest_seq = r.i64("latest_seq");
          out.latest_order = r.opt_i64("latest_order");
          out.latest_visible = r.opt_i64("latest_visible").value_or(0) != 0;
        }
        return out;
      },
      json_ids(ids));
}

std::vector<CountedRow> counted_rows_after(Conn& c, int64_t seq) {
  // Each test as the recount makes it, so that a row counts here exactly
  // as it counts there. A row with a column of an unexpected type is read
  // without an order, which sends its conversation to the recount.
  static const std::string sql = fmt::format(
      "SELECT m.seq AS seq, m.conversation_id AS conversation_id, "
      "iif(typeof(m.date) IN ('integer', 'null') AND typeof(m.internaldate) IN ('integer', 'null') "
      "AND typeof(m.snippet) IN ('text', 'null') AND typeof(m.from_json) = 'text' "
      "AND typeof(m.to_json) = 'text' AND typeof(m.cc_json) = 'text', {0}, NULL) AS counted_order, "
      "{1} AS visible, "
      "EXISTS (SELECT 1 FROM folders f WHERE f.id = m.folder_id AND f.special_use NOT IN {2}) "
      "AND {3} AS counts_unread, iif(typeof(m.date) = 'integer', m.date, NULL) AS date, "
      "iif(typeof(m.internaldate) = 'integer', m.internaldate, NULL) AS internaldate, "
      "iif(typeof(m.snippet) = 'text', m.snippet, NULL) AS snippet, "
      "iif(typeof(m.from_json) = 'text', m.from_json, '') AS from_json, "
      "iif(typeof(m.to_json) = 'text', m.to_json, '') AS to_json, "
      "iif(typeof(m.cc_json) = 'text', m.cc_json, '') AS cc_json "
      "FROM messages m WHERE m.seq > ?1 ORDER BY m.seq",
      kIntegerOrder, kVisible, kHidden, kUnread);
  std::vector<CountedRow> out;
  auto q = c.query(sql);
  q.bind(1, seq);
  // Column positions are looked up once, before the loop, so that each row is read by number and
  // not by name.
  const int seq_col = q.column("seq"), conversation_id = q.column("conversation_id"),
            order = q.column("counted_order"), visible = q.column("visible"),
            counts_unread = q.column("counts_unread"), date = q.column("date"),
            internaldate = q.column("internaldate"), snippet = q.column("snippet"),
            from_json = q.column("from_json"), to_json = q.column("to_json"),
            cc_json = q.column("cc_json");
  while (q.step()) {
    const auto r = q.row();
    auto& row = out.emplace_back();
    row.seq = r.i64_at(seq_col);
    // The view points into the current row, so the id is copied before the next step. A NULL
    // leaves conversation_id empty.
    if (auto id = r.opt_text_view_at(conversation_id))
      row.conversation_id = ConversationId(std::string(*id));
    // A from_json stored as a blob, for example, makes counted_order NULL, so order is empty here
    // while from_json below reads as an empty string.
    row.order = r.opt_i64_at(order);
    row.visible = r.opt_i64_at(visible).value_or(0) != 0;
    row.counts_unread = r.opt_i64_at(counts_unread).value_or(0) != 0;
    row.date = r.opt_i64_at(date);
    row.internaldate = r.opt_i64_at(internaldate);
    row.snippet = r.opt_text_at(snippet);
    row.from_json = r.text_at(from_json);
    row.to_json = r.text_at(to_json);
    row.cc_json = r.text_at(cc_json);
  }
  return out;
}

std::unordered_map<std::string, std::vector<std::string>> identity_addresses_of_conversations(
    Conn& c, const std::vector<ConversationId>& ids) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  if (ids.empty()) return out;
  // Testing with IN instead of joining returns each address row once, even when an id is repeated
  // in the list. An identity without addresses gets no entry in the map.
  auto q = c.query(
      "SELECT a.identity_id AS identity_id, a.address_normalized AS address FROM "
      "identity_addresses a "
      "WHERE a.identity_id IN (SELECT c.identity_id FROM conversations c "
      "WHERE c.id IN (SELECT value FROM json_each(?1)))");
  q.bind(1, json_ids(ids));
  const int identity_id = q.column("identity_id"), address = q.column("address");
  while (q.step()) {
    const auto row = q.row();
    // The first address of an identity creates its entry and later ones append to it, in no
    // defined order. Both views are copied into strings, since they last only until the next step.
    out[std::string(row.text_view_at(identity_id))].emplace_back(row.text_view_at(address));
  }
  return out;
}

}  // namespace ostrakon::store
