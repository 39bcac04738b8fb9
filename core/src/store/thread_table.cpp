/*
 * Loads the columns threading needs from messages rows into a ThreadTable, and writes the
 * resulting thread id back. Both public readers run a query over the same column list and hand it
 * to one row loop, which copies each text into the table's buffer and notes its offset. Offsets
 * stay valid while that buffer grows; a view taken from the table does not survive a later keep().
 */
#include "store/thread_table.h"

#include <fmt/format.h>

#include "store/json_list.h"
#include "store/message_conditions.h"

namespace ostrakon::store {
namespace {

// References as json_vec writes them (["<a>","<b>"]) are split directly
// into `out`: threading reads them for every message of a conversation at
// each ingest. False for anything else (escapes, spaces, damage), which goes
// through the full reader; `out` may then hold part of the list.
bool split_plain_references(std::string_view text, std::vector<std::string_view>& out) {
  if (text.empty() || text == "[]") return true;
  size_t i = 1;
  if (text.front() != '[' || text.back() != ']') return false;
  while (i < text.size()) {
    if (text[i] != '"') return false;
    const size_t start = ++i;
    while (i < text.size() && text[i] != '"') {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\\' || c < 0x20) return false;
      ++i;
    }
    // An unclosed string ends here, and so does a closing quote with nothing behind it, which
    // keeps the reads of text[i] below in range. For ["<a>","<b>"] the first text spans 2 to 5,
    // the comma is at 6, the second text spans 8 to 11, and the bracket at 12 is the last
    // character.
    if (i + 1 >= text.size()) return false;
    out.push_back(text.substr(start, i - start));
    ++i;
    if (text[i] == ']' && i + 1 == text.size()) return true;
    if (text[i] != ',') return false;
    ++i;
  }
  return false;
}

// The columns read_thread_table reads, by name: the conversation
// first, and the order key only when it is an integer.
#define OSTRAKON_THREAD_COLUMNS                                                    \
  "SELECT m.conversation_id AS conversation_id, m.id AS id, "                      \
  "m.message_id_header AS message_id_header, m.in_reply_to AS in_reply_to, "       \
  "m.subject AS subject, "                                                         \
  "m.references_json AS references_json, m.thread_id AS thread_id, m.seq AS seq, " \
  "iif(typeof(COALESCE(m.date, m.internaldate, 0)) = 'integer', COALESCE(m.date, " \
  "m.internaldate, 0), NULL) AS thread_order "

ThreadTable read_thread_table(Query& q, bool with_conversation) {
  ThreadTable table;
  std::vector<std::string_view> refs;
  // Column positions are looked up once, before the first step, so the loop reads by number.
  const int conversation_id = q.column("conversation_id"), id = q.column("id"),
            message_id_header = q.column("message_id_header"),
            in_reply_to = q.column("in_reply_to"), subject = q.column("subject"),
            references_json = q.column("references_json"), thread_id = q.column("thread_id"),
            seq = q.column("seq"), thread_order = q.column("thread_order");
  while (q.step()) {
    const auto row = q.row();
    ThreadTable::Entry e;
    // With a single conversation the caller already knows the id, so it is not copied for every
    // row.
    if (with_conversation) e.conversation_id = table.keep(row.opt_text_view_at(conversation_id));
    e.id = table.keep(row.text_view_at(id));
    e.message_id_header = table.keep(row.opt_text_view_at(message_id_header));
    e.in_reply_to = table.keep(row.opt_text_view_at(in_reply_to));
    e.subject = table.keep(row.opt_text_view_at(subject));
    e.thread_id = table.keep(row.opt_text_view_at(thread_id));
    e.seq = row.i64_at(seq);
    const auto order = row.opt_i64_at(thread_order);
    // A message with neither date gets a known order of 0, through the COALESCE. A date that is
    // not an integer arrives as NULL and also gives 0, but with order_known false, so test that
    // flag before comparing.
    e.order = order.value_or(0);
    e.order_known = order.has_value();
    // A first message with two references gets the range [0, 2); a next one with none gets [2, 2).
    e.refs_begin = table.references.size();
    const auto json = row.text_view_at(references_json);
    refs.clear();
    // `refs` points into the current row's text, so it is copied into the table before the next
    // step. Nothing has reached table.references when the split fails, so its partial list is
    // simply dropped.
    if (split_plain_references(json, refs)) {
      for (auto r : refs) table.references.push_back(table.keep(r));
    } else {
      for (const auto& r : parse_strings(json)) table.references.push_back(table.keep(r));
    }
    e.refs_end = table.references.size();
    table.rows.push_back(e);
  }
  return table;
}

}  // namespace

ThreadTable conversation_thread_table(Conn& c, const ConversationId& id) {
  // Built once and reused. The column list passes through fmt::format as part of the format
  // string, so it must not contain braces of its own.
  static const std::string sql = fmt::format(
      OSTRAKON_THREAD_COLUMNS "FROM messages m WHERE m.conversation_id = ?1 ORDER BY {}",
      kOldestFirst);
  auto q = c.query(sql);
  q.bind(1, id);
  return read_thread_table(q, false);
}

ThreadTable thread_table_of_rows(Conn& c, const std::vector<MessageId>& ids) {
  if (ids.empty()) return {};
  // The ids travel as one JSON parameter, so the statement is the same for any number of them, and
  // an id given twice still yields one row.
  auto q = c.query(OSTRAKON_THREAD_COLUMNS
                   "FROM messages m WHERE m.id IN (SELECT value FROM json_each(?1)) "
                   "ORDER BY m.seq");
  q.bind(1, json_ids(ids));
  return read_thread_table(q, true);
}

#undef OSTRAKON_THREAD_COLUMNS

void set_message_thread_id(Conn& c, const MessageId& message, const std::string& thread_id) {
  // IS NOT also matches a stored NULL, so a message without a thread id gets its first one.
  c.execute("UPDATE messages SET thread_id = ?2 WHERE id = ?1 AND thread_id IS NOT ?2", message,
            thread_id);
}

}  // namespace ostrakon::store
