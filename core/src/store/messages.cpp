/*
 * Stores mail messages, their bodies and their attachments in SQLite and reads them back. The free
 * functions hold nearly all the SQL and expect a connection whose lock the caller already holds;
 * the Store methods near the end take that lock and forward to them. A message's list fields
 * travel as JSON text: MessageJson writes them, row_to_message parses them. New messages go in
 * through insert_new_message, which also notes them for the full-text index and the pending
 * conversation stats. Writes that touch the full-text row open a transaction when none is running,
 * because that row is finished at the commit.
 */
#include "store/messages.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "store/fts.h"
#include "store/json_list.h"
#include "store/message_conditions.h"
#include "store/store.h"

namespace ostrakon::store {

namespace {

// The leading space lets both orders be glued straight onto a preceding SQL literal. A message
// without a date sorts by its internaldate, and one with neither counts as 0, so it comes last
// here and first in the oldest-first order, where seq settles equal dates.
#define OSTRAKON_NEWEST_FIRST " ORDER BY COALESCE(m.date, m.internaldate, 0) DESC"
#define OSTRAKON_OLDEST_FIRST " ORDER BY COALESCE(m.date, m.internaldate, 0) ASC, m.seq ASC"

// The 24 columns every message insert writes, ?1 to ?24 in this order.
#define OSTRAKON_MESSAGE_INSERT                                                                  \
  "INSERT INTO messages (id, account_id, folder_id, uid, modseq, message_id_header, thread_id, " \
  "conversation_id, subject, snippet, from_json, to_json, cc_json, reply_to_json, date, "        \
  "internaldate, flags_json, keywords_json, in_reply_to, references_json, has_attachments, "     \
  "size, body_state, raw_cached) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "    \
  "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "

// Messages whose body and attachment files can be fetched again: they have
// a UID on the server.
#define OSTRAKON_REFETCHABLE "(SELECT id FROM messages WHERE uid IS NOT NULL)"
// The quotes inside the pattern make it match a whole entry of the JSON array. The column carries
// no alias, so a query that names the table m writes "m." directly before the macro.
#define OSTRAKON_NOT_DRAFT "flags_json NOT LIKE '%\"draft\"%'"

// A message's list columns as JSON, written once for all the statements
// that store it.
struct MessageJson {
  // Writes all seven lists. upsert_message uses the other constructor, since it has already
  // written the flags and keywords for its first UPDATE.
  explicit MessageJson(const Message& m)
      : MessageJson(m, json_vec(m.flags), json_vec(m.keywords)) {}
  // With the flags and keywords already written.
  MessageJson(const Message& m, std::string flags_json, std::string keywords_json)
      : from(json_vec(m.from)),
        to(json_vec(m.to)),
        cc(json_vec(m.cc)),
        reply_to(json_vec(m.reply_to)),
        flags(std::move(flags_json)),
        keywords(std::move(keywords_json)),
        references(json_vec(m.references)) {}
  std::string from, to, cc, reply_to, flags, keywords, references;
};

// Returns the number of rows written: 0 when a conflict's update did not
// apply.
int64_t write_message(Conn& conn, std::string_view sql, const Message& m, const MessageJson& j) {
  // The arguments are bound by position, so their order must follow the column list of
  // OSTRAKON_MESSAGE_INSERT exactly. Two swapped neighbours of the same type, such as j.from and
  // j.to, would be stored without an error.
  return conn.execute(sql, m.id, m.account_id, m.folder_id, m.uid, m.modseq, m.message_id_header,
                      m.thread_id, m.conversation_id, m.subject, m.snippet, j.from, j.to, j.cc,
                      j.reply_to, m.date, m.internaldate, j.flags, j.keywords, m.in_reply_to,
                      j.references, m.has_attachments, m.size, m.body_state, m.raw_cached);
}

// Inserts the message unless its id is taken, and then adds it to its
// folder's stats of its conversation (the pending change settle folds
// in), as an update or delete trigger does for the rows it changes. There
// is no insert trigger: a statement that fires a trigger gets a statement
// journal, which copies every page the insert changes (about a dozen index
// pages per message) before writing it: at a million messages, a third
// of the cost of writing a new one. This is the one statement that inserts
// messages. The counts use the same tests on the flags as the
// triggers do. Its full-text row is left to the commit, for the same reason
// and so that it is written once whatever else the transaction stores for
// it (a body). Returns whether the message was new.
bool insert_new_message(Conn& conn, const Message& m, const MessageJson& j) {
  // DO NOTHING leaves a taken id's row as it is and reports 0 rows, which is how a known message
  // is told from a new one without a separate look-up.
  if (write_message(conn, OSTRAKON_MESSAGE_INSERT "ON CONFLICT(id) DO NOTHING", m, j) == 0) {
    return false;
  }
  // The rowid has to be read before the stats insert below, which could replace the connection's
  // last insert rowid.
  note_new_message(conn, conn.last_insert_rowid());
  // The pending stats are keyed by folder and conversation, so a message without a conversation
  // has nothing to add to.
  if (!m.conversation_id) return true;
  // The row holds this message's own share, and the conflict arm adds it to what is already
  // pending. An unread, flagged message with no attachment, dated 500, brings counts 1, 1, 1, 0
  // and newest_in 500; onto a pending row of 2, 0, 0, 1 with newest_in 700 that makes 3, 1, 1, 1,
  // and 700 stays. The last value, 0, says this insert loses nothing, and MAX keeps a mark set
  // earlier.
  conn.execute(
      "INSERT INTO folder_conversations_pending VALUES (?1, ?2, 1, "
      "(CASE WHEN ?3 NOT LIKE '%\"seen\"%' AND ?3 NOT LIKE '%\"draft\"%' THEN 1 ELSE 0 END), "
      "(CASE WHEN ?3 LIKE '%\"flagged\"%' THEN 1 ELSE 0 END), (?4 = 1), COALESCE(?5, ?6, 0), 0) "
      "ON CONFLICT (folder_id, conversation_id) DO UPDATE SET "
      "message_count = message_count + excluded.message_count, "
      "unread_count = unread_count + excluded.unread_count, "
      "flagged_count = flagged_count + excluded.flagged_count, "
      "attachment_count = attachment_count + excluded.attachment_count, "
      "newest_in = CASE WHEN newest_in IS NULL OR excluded.newest_in > newest_in "
      "THEN excluded.newest_in ELSE newest_in END, "
      "lost = MAX(lost, excluded.lost)",
      m.folder_id, *m.conversation_id, j.flags, m.has_attachments, m.date, m.internaldate);
  return true;
}

// A null id means the statement has no parameter to bind; otherwise the id becomes ?1. The
// statement must select the path as its first column and leave out NULL paths.
std::vector<std::string> local_paths(Conn& conn, std::string_view sql, const MessageId* id) {
  auto read = [](const Row& r) { return r.text_at(0); };
  if (id) return conn.query_all(sql, read, *id);
  return conn.query_all(sql, read);
}

}  // namespace

// Columns are read by name, so this serves both SELECT * and the joins. The joins must select m.*
// alone, as folders has an id column too. A damaged JSON list becomes an empty one with a logged
// warning, and the message is still returned.
Message row_to_message(const Row& row) {
  Message m;
  m.id = row.id<MessageId>("id");
  m.account_id = row.id<AccountId>("account_id");
  m.folder_id = row.id<FolderId>("folder_id");
  m.uid = row.opt_integer<uint32_t>("uid");
  m.modseq = row.opt_u64_bits("modseq");
  m.message_id_header = row.opt_text("message_id_header");
  m.thread_id = row.opt_text("thread_id");
  m.conversation_id = row.opt_id<ConversationId>("conversation_id");
  m.subject = row.opt_text("subject");
  m.snippet = row.opt_text("snippet");
  m.from = parse_addresses(row.text("from_json"));
  m.to = parse_addresses(row.text("to_json"));
  m.cc = parse_addresses(row.text("cc_json"));
  m.reply_to = parse_addresses(row.text("reply_to_json"));
  m.date = row.opt_i64("date");
  m.internaldate = row.opt_i64("internaldate");
  m.flags = parse_flags(row.text("flags_json"));
  m.keywords = parse_strings(row.text("keywords_json"));
  m.in_reply_to = row.opt_text("in_reply_to");
  m.references = parse_strings(row.text("references_json"));
  m.has_attachments = row.boolean("has_attachments");
  m.size = row.opt_i64("size");
  m.body_state = row.enumeration<BodyState>("body_state");
  m.raw_cached = row.boolean("raw_cached");
  return m;
}

MessageBody row_to_body(const Row& row) {
  MessageBody b;
  b.message_id = row.id<MessageId>("message_id");
  b.mime_structure_json = row.text("mime_structure_json");
  b.text_plain = row.opt_text("text_plain");
  b.text_html = row.opt_text("text_html");
  b.fetched_at = row.i64("fetched_at");
  return b;
}

Attachment row_to_attachment(const Row& row) {
  Attachment a;
  a.id = row.id<AttachmentId>("id");
  a.message_id = row.id<MessageId>("message_id");
  a.part_id = row.text("part_id");
  a.filename = row.opt_text("filename");
  a.mime_type = row.text("mime_type");
  a.size = row.i64("size");
  a.is_inline = row.boolean("is_inline");
  a.content_id = row.opt_text("content_id");
  a.local_path = row.opt_text("local_path");
  return a;
}

// A missing id is an error here, while get_body and get_attachment return none for one.
Message get_message(Conn& conn, const MessageId& id) {
  auto m = conn.query_one("SELECT * FROM messages WHERE id = ?1", row_to_message, id);
  if (!m) throw CoreError::not_found("message " + id.text());
  return std::move(*m);
}

// Returns the messages in the order of ids, each once, and skips ids without a row. Asked for b,
// x, a, b with x missing, it returns b, a. Each id takes a bound parameter of its own, so the list
// has to stay within SQLite's parameter limit.
std::vector<Message> get_messages_by_ids(Conn& conn, const std::vector<MessageId>& ids) {
  if (ids.empty()) return {};
  std::string sql = "SELECT * FROM messages WHERE id IN (";
  for (size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  // Each list length is its own statement text; a fresh statement keeps
  // one-off lengths out of the cache.
  Stmt stmt(conn.handle(), sql);
  // SQLite numbers parameters from 1, hence the i + 1.
  for (size_t i = 0; i < ids.size(); ++i) stmt.bind(static_cast<int>(i + 1), ids[i]);
  std::unordered_map<MessageId, Message> by_id;
  while (stmt.step()) {
    Message m = row_to_message(stmt.row());
    // The key is copied out first because moving m into the map takes its id along.
    MessageId key = m.id;
    by_id.emplace(std::move(key), std::move(m));
  }
  std::vector<Message> out;
  out.reserve(by_id.size());
  // The rows arrive in whatever order SQLite finds them, so the caller's order is restored from
  // the map here.
  for (const auto& id : ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;  // missing, or a repeat already taken
    out.push_back(std::move(it->second));
    by_id.erase(it);
  }
  return out;
}

// SQLite reads a negative LIMIT as no limit, so -1 returns every id, newest first.
std::vector<MessageId> all_message_ids(Conn& conn, int64_t limit) {
  return conn.query_all(
      "SELECT id FROM messages ORDER BY COALESCE(date, internaldate, 0) DESC LIMIT ?1",
      [](const Row& r) { return MessageId(r.text_at(0)); }, limit);
}

std::vector<Message> list_messages_in_conversation(Conn& conn, const ConversationId& id) {
  return conn.query_all(
      "SELECT m.* FROM messages m WHERE m.conversation_id = ?1" OSTRAKON_OLDEST_FIRST,
      row_to_message, id);
}

// Tests each message's own folder, so a conversation with one copy in the inbox and one in trash
// gives only the inbox copy.
std::vector<Message> list_visible_messages_in_conversation(Conn& conn, const ConversationId& id) {
  return conn.query_all(
      "SELECT m.* FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.conversation_id = ?1 AND f.special_use NOT IN " OSTRAKON_TRASH_OR_JUNK
          OSTRAKON_OLDEST_FIRST,
      row_to_message, id);
}

// A draft has to lie in a drafts folder and also carry the draft flag; either one alone is not
// enough.
std::vector<Message> list_drafts(Conn& conn) {
  return conn.query_all(
      "SELECT m.* FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE f.special_use = 'drafts' AND m.flags_json LIKE '%\"draft\"%'" OSTRAKON_NEWEST_FIRST,
      row_to_message);
}

// Uses the same two tests as list_drafts, narrowed to one conversation. Between drafts of equal
// date the choice is left open, since the newest-first order has no tie-break.
std::optional<Message> find_latest_draft_for_conversation(Conn& conn, const ConversationId& id) {
  return conn.query_one(
      "SELECT m.* FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE f.special_use = 'drafts' AND m.flags_json LIKE '%\"draft\"%' "
      "AND m.conversation_id = ?1" OSTRAKON_NEWEST_FIRST " LIMIT 1",
      row_to_message, id);
}

// Picks the messages of one folder whose bodies are worth fetching ahead, newest first. Both
// bounds are inclusive, and a message of unknown size passes the size test. An undated message
// counts as 0, so it passes only when earliest_date is 0 or less. One without a UID is left out
// because the server has nothing to fetch it by.
std::vector<Message> body_prefetch_candidates(Conn& conn, const AccountId& account_id,
                                              const FolderId& folder_id, int64_t earliest_date,
                                              int64_t largest_size, int64_t limit) {
  return conn.query_all(
      "SELECT m.* FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ?1 AND m.folder_id = ?2 AND f.special_use NOT "
      "IN " OSTRAKON_TRASH_OR_JUNK
      " "
      "AND m.body_state != 'full' AND m.uid IS NOT NULL "
      "AND COALESCE(m.date, m.internaldate, 0) >= ?3 AND (m.size IS NULL OR m.size <= "
      "?4)" OSTRAKON_NEWEST_FIRST " LIMIT ?5",
      row_to_message, account_id, folder_id, earliest_date, largest_size, limit);
}

// For a known id, the account, Message-ID header, addresses, dates, In-Reply-To, references and
// size keep their first stored values, whatever the incoming message holds;
// upsert_draft_placeholder is the write that replaces those too.
void upsert_message(Conn& conn, const Message& message) {
  // Its full-text row is written at a commit.
  if (conn.transaction_depth == 0) {
    return transaction(conn, [&](Conn& c) { upsert_message(c, message); });
  }
  // A column assigned on conflict rewrites its entry in every index that
  // holds it, whether the value changed or not, and most re-syncs of a
  // known message only bring new flags: with all twelve columns assigned,
  // such a write rewrote eleven indexes where four hold what changed. So
  // the first write assigns only the flags and the columns no index holds,
  // and applies only when every other column the full write assigns
  // already holds the incoming value; else (a move, a new uid or grouping,
  // a new subject) the full write follows. Either way the row ends as the
  // full write leaves it. A new message is inserted between the two, when
  // the first finds no row.
  auto flags = json_vec(message.flags);
  auto keywords = json_vec(message.keywords);
  // IS is used instead of = because many of these columns can be NULL, and NULL = NULL is not true
  // in SQL. If a row stored without a UID comes back with uid 42, "uid IS 42" fails, no row is
  // updated, the insert finds the id taken, and the full write at the end sets the UID.
  if (conn.execute("UPDATE messages SET modseq = ?2, flags_json = ?3, keywords_json = ?4, "
                   "body_state = ?5, raw_cached = ?6 WHERE id = ?1 AND folder_id IS ?7 "
                   "AND uid IS ?8 AND thread_id IS ?9 AND conversation_id IS ?10 "
                   "AND subject IS ?11 AND snippet IS ?12 AND has_attachments IS ?13",
                   message.id, message.modseq, flags, keywords, message.body_state,
                   message.raw_cached, message.folder_id, message.uid, message.thread_id,
                   message.conversation_id, message.subject, message.snippet,
                   message.has_attachments) != 0) {
    return;
  }
  const MessageJson json(message, std::move(flags), std::move(keywords));
  if (insert_new_message(conn, message, json)) return;
  // Of the columns the full-text row is made from, only the subject and the
  // snippet change here.
  if (auto seq = conn.query_one(
          "SELECT seq FROM messages WHERE id = ?1 AND (subject IS NOT ?2 OR snippet IS NOT ?3)",
          [](const Row& r) { return r.i64_at(0); }, message.id, message.subject, message.snippet)) {
    // The comparison has to run before the full write, since afterwards the row would hold the
    // incoming subject and snippet and no change could be seen. A move or a new UID alone leaves
    // the full-text row untouched.
    unindex_message(conn, *seq);
  }
  // The id is known to be taken by now, so this statement always ends in its update arm. It cannot
  // add a row that would miss the stats and full-text notes of insert_new_message.
  write_message(conn,
                OSTRAKON_MESSAGE_INSERT
                "ON CONFLICT(id) DO UPDATE SET folder_id = excluded.folder_id, "
                "uid = excluded.uid, modseq = excluded.modseq, thread_id = excluded.thread_id, "
                "conversation_id = excluded.conversation_id, subject = excluded.subject, "
                "snippet = excluded.snippet, flags_json = excluded.flags_json, "
                "keywords_json = excluded.keywords_json, body_state = excluded.body_state, "
                "raw_cached = excluded.raw_cached, has_attachments = excluded.has_attachments",
                message, json);
}

// Inserts a draft or overwrites every column but the id. Unlike a received message, a draft can
// change its recipients, date and references between saves.
void upsert_draft_placeholder(Conn& conn, const Message& message) {
  if (conn.transaction_depth == 0) {
    return transaction(conn, [&](Conn& c) { upsert_draft_placeholder(c, message); });
  }
  const MessageJson json(message);
  if (insert_new_message(conn, message, json)) return;
  // Unindexed without comparing first, because any column the full-text row is made from may
  // change in this write.
  unindex_message(conn, message.id);
  write_message(conn,
                OSTRAKON_MESSAGE_INSERT
                "ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, "
                "folder_id = excluded.folder_id, uid = excluded.uid, modseq = excluded.modseq, "
                "message_id_header = excluded.message_id_header, "
                "thread_id = excluded.thread_id, conversation_id = excluded.conversation_id, "
                "subject = excluded.subject, snippet = excluded.snippet, "
                "from_json = excluded.from_json, to_json = excluded.to_json, "
                "cc_json = excluded.cc_json, reply_to_json = excluded.reply_to_json, "
                "date = excluded.date, internaldate = excluded.internaldate, "
                "flags_json = excluded.flags_json, keywords_json = excluded.keywords_json, "
                "in_reply_to = excluded.in_reply_to, references_json = excluded.references_json, "
                "has_attachments = excluded.has_attachments, size = excluded.size, "
                "body_state = excluded.body_state, raw_cached = excluded.raw_cached",
                message, json);
}

// Replaces the whole flag list and leaves the keywords alone. Setting the flags a message already
// has still counts as one row, so the error means only that the id is absent.
void set_message_flags(Conn& conn, const MessageId& id, const std::vector<Flag>& flags) {
  auto json = json_vec(flags);
  if (conn.execute("UPDATE messages SET flags_json = ?2 WHERE id = ?1", id, json) == 0)
    throw CoreError::not_found("message " + id.text());
}

// Moves the messages of every account and folder at once; a conversation without messages is no
// error.
void reassign_messages_conversation(Conn& conn, const ConversationId& from,
                                    const ConversationId& to) {
  conn.execute("UPDATE messages SET conversation_id = ?2 WHERE conversation_id = ?1", from, to);
}

// Deleting an id that is not there does nothing.
void delete_message(Conn& conn, const MessageId& id) {
  conn.execute("DELETE FROM messages WHERE id = ?1", id);
}

std::optional<MessageBody> get_body(Conn& conn, const MessageId& id) {
  return conn.query_one("SELECT * FROM message_bodies WHERE message_id = ?1", row_to_body, id);
}

// Stores the body and marks the message as full in one transaction, so the state and the body row
// cannot come apart if a step fails.
void upsert_body(Conn& conn, const MessageBody& b) {
  if (conn.transaction_depth == 0) {
    return transaction(conn, [&](Conn& c) { upsert_body(c, b); });
  }
  // The body's words replace whatever the row had (none, the local copy's,
  // or those a cache clearing kept).
  if (const auto seq = unindex_message(conn, b.message_id)) {
    // Words kept from an earlier cache clearing would otherwise stand beside those of the new
    // body.
    conn.execute("DELETE FROM cleared_body_words WHERE seq = ?1", *seq);
  }
  conn.execute(
      "INSERT INTO message_bodies (message_id, mime_structure_json, text_plain, text_html, "
      "fetched_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(message_id) DO UPDATE SET "
      "mime_structure_json = excluded.mime_structure_json, text_plain = excluded.text_plain, "
      "text_html = excluded.text_html, fetched_at = excluded.fetched_at",
      b.message_id, b.mime_structure_json, b.text_plain, b.text_html, b.fetched_at);
  // body_prefetch_candidates tests this state, so the message stops being offered for fetching.
  conn.execute("UPDATE messages SET body_state = 'full' WHERE id = ?1", b.message_id);
}

// LENGTH counts characters in text but bytes in a blob, hence the casts: "é" counts as 2, not 1.
// SUM over no rows is NULL, which the outer COALESCE turns into 0.
int64_t cached_bodies_bytes(Conn& conn) {
  auto total = conn.query_one(
      "SELECT COALESCE(SUM(LENGTH(CAST(COALESCE(text_plain, '') AS BLOB)) + "
      "LENGTH(CAST(COALESCE(text_html, '') AS BLOB)) + "
      "LENGTH(CAST(mime_structure_json AS BLOB))), 0) FROM message_bodies",
      [](const Row& r) { return r.i64_at(0); });
  return total.value_or(0);
}

// Drops what can be fetched again and sets the messages back to be fetched. It clears paths in the
// table but removes no files, so a caller that wants to delete them must take
// local_attachment_paths first; afterwards the paths are gone.
void clear_bodies_and_attachment_cache(Conn& conn) {
  if (conn.transaction_depth == 0) {
    return transaction(conn, [&](Conn& c) { clear_bodies_and_attachment_cache(c); });
  }
  // A draft's text is kept: the composer edits the stored text and never
  // fetches it again, and a draft saved here but not yet uploaded has a text
  // newer than its server copy.
  keep_words_of_cleared_bodies(conn, "m.uid IS NOT NULL AND m." OSTRAKON_NOT_DRAFT);
  // The word keeping above, this delete and the state reset below must choose the same messages.
  // Were a body deleted without the reset, its message would stay 'full' and never be a prefetch
  // candidate again.
  conn.execute(
      "DELETE FROM message_bodies WHERE message_id IN "
      "(SELECT id FROM messages WHERE uid IS NOT NULL AND " OSTRAKON_NOT_DRAFT ")");
  conn.execute(
      "UPDATE messages SET body_state = 'none' WHERE uid IS NOT NULL AND " OSTRAKON_NOT_DRAFT);
  // This goes by the UID alone, so an uploaded draft's attachments lose their local paths although
  // its text stays.
  conn.execute(
      "UPDATE attachments SET local_path = NULL WHERE message_id IN " OSTRAKON_REFETCHABLE);
}

// For a known id only the local path is taken over, and an attachment passed without one clears
// the stored path. The name, type and size stay as first inserted.
void add_attachment(Conn& conn, const Attachment& a) {
  conn.execute(
      "INSERT INTO attachments (id, message_id, part_id, filename, mime_type, size, is_inline, "
      "content_id, local_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(id) DO UPDATE SET local_path = excluded.local_path",
      a.id, a.message_id, a.part_id, a.filename, a.mime_type, a.size, a.is_inline, a.content_id,
      a.local_path);
}

std::optional<Attachment> get_attachment(Conn& conn, const AttachmentId& id) {
  return conn.query_one("SELECT * FROM attachments WHERE id = ?1", row_to_attachment, id);
}

// The statement has no ORDER BY, so callers should not rely on the order.
std::vector<Attachment> list_attachments(Conn& conn, const MessageId& message_id) {
  return conn.query_all("SELECT * FROM attachments WHERE message_id = ?1", row_to_attachment,
                        message_id);
}

void set_attachment_local_path(Conn& conn, const AttachmentId& id, const std::string& local_path) {
  if (conn.execute("UPDATE attachments SET local_path = ?2 WHERE id = ?1", id, local_path) == 0)
    throw CoreError::not_found("attachment " + id.text());
}

// The paths are read before the rows go, since the rows are where they are kept; the caller gets
// them back to deal with the files.
std::vector<std::string> clear_attachments(Conn& conn, const MessageId& message_id) {
  auto paths = local_paths(
      conn, "SELECT local_path FROM attachments WHERE message_id = ?1 AND local_path IS NOT NULL",
      &message_id);
  conn.execute("DELETE FROM attachments WHERE message_id = ?1", message_id);
  return paths;
}

// Lists just the files whose paths clear_bodies_and_attachment_cache will drop. An attachment of a
// message without a UID is left out, as its file could not be fetched again.
std::vector<std::string> local_attachment_paths(Conn& conn) {
  return local_paths(conn,
                     "SELECT local_path FROM attachments WHERE local_path IS NOT NULL "
                     "AND message_id IN " OSTRAKON_REFETCHABLE,
                     nullptr);
}

// ---- Store methods: one hold of the lock each ----

Message Store::get_message(const MessageId& id) {
  // The guard lives until the result has been built. The store:: prefix is needed in these
  // methods: without it the name would find the member function instead of the free one.
  auto held = lock();
  return store::get_message(*conn_, id);
}
std::vector<Message> Store::get_messages_by_ids(const std::vector<MessageId>& ids) {
  // An empty request returns without waiting for the lock.
  if (ids.empty()) return {};
  auto held = lock();
  return store::get_messages_by_ids(*conn_, ids);
}
std::vector<MessageId> Store::all_message_ids(int64_t limit) {
  auto held = lock();
  return store::all_message_ids(*conn_, limit);
}
std::vector<Message> Store::list_messages_in_conversation(const ConversationId& id) {
  auto held = lock();
  return store::list_messages_in_conversation(*conn_, id);
}
std::vector<Message> Store::list_visible_messages_in_conversation(const ConversationId& id) {
  auto held = lock();
  return store::list_visible_messages_in_conversation(*conn_, id);
}
std::vector<Message> Store::list_drafts() {
  auto held = lock();
  return store::list_drafts(*conn_);
}
std::optional<Message> Store::find_latest_draft_for_conversation(const ConversationId& id) {
  auto held = lock();
  return store::find_latest_draft_for_conversation(*conn_, id);
}
std::vector<Message> Store::body_prefetch_candidates(const AccountId& account_id,
                                                     const FolderId& folder_id,
                                                     int64_t earliest_date, int64_t largest_size,
                                                     int64_t limit) {
  auto held = lock();
  return store::body_prefetch_candidates(*conn_, account_id, folder_id, earliest_date, largest_size,
                                         limit);
}
// The lock is held across the whole transaction the free function opens, so no other Store call
// can slip its statements into it.
void Store::upsert_message(const Message& message) {
  auto held = lock();
  store::upsert_message(*conn_, message);
}
void Store::upsert_draft_placeholder(const Message& message) {
  auto held = lock();
  store::upsert_draft_placeholder(*conn_, message);
}
void Store::set_message_flags(const MessageId& id, const std::vector<Flag>& flags) {
  auto held = lock();
  store::set_message_flags(*conn_, id, flags);
}
void Store::reassign_messages_conversation(const ConversationId& from, const ConversationId& to) {
  auto held = lock();
  store::reassign_messages_conversation(*conn_, from, to);
}
void Store::delete_message(const MessageId& id) {
  auto held = lock();
  store::delete_message(*conn_, id);
}
std::optional<MessageBody> Store::get_body(const MessageId& id) {
  auto held = lock();
  return store::get_body(*conn_, id);
}
void Store::upsert_body(const MessageBody& body) {
  auto held = lock();
  store::upsert_body(*conn_, body);
}
int64_t Store::cached_bodies_bytes() {
  auto held = lock();
  return store::cached_bodies_bytes(*conn_);
}
void Store::clear_bodies_and_attachment_cache() {
  auto held = lock();
  store::clear_bodies_and_attachment_cache(*conn_);
}
void Store::add_attachment(const Attachment& attachment) {
  auto held = lock();
  store::add_attachment(*conn_, attachment);
}
std::optional<Attachment> Store::get_attachment(const AttachmentId& id) {
  auto held = lock();
  return store::get_attachment(*conn_, id);
}
std::vector<Attachment> Store::list_attachments(const MessageId& message_id) {
  auto held = lock();
  return store::list_attachments(*conn_, message_id);
}
void Store::set_attachment_local_path(const AttachmentId& id, const std::string& local_path) {
  auto held = lock();
  store::set_attachment_local_path(*conn_, id, local_path);
}
std::vector<std::string> Store::clear_attachments(const MessageId& message_id) {
  auto held = lock();
  return store::clear_attachments(*conn_, message_id);
}
std::vector<std::string> Store::local_attachment_paths() {
  auto held = lock();
  return store::local_attachment_paths(*conn_);
}
// Takes every local file of the account, including those of messages without a UID, which
// local_attachment_paths leaves out.
std::vector<std::string> Store::account_attachment_paths(const AccountId& account_id) {
  auto held = lock();
  return conn_->query_all(
      "SELECT a.local_path FROM attachments a JOIN messages m ON m.id = a.message_id "
      "WHERE m.account_id = ?1 AND a.local_path IS NOT NULL",
      [](const Row& r) { return r.text_at(0); }, account_id);
}

// A UID means something only within its folder, so all three keys are needed. Only the id,
// Message-ID header and conversation are read, which spares parsing the JSON lists.
std::optional<UidRow> find_row_by_uid(Conn& c, const AccountId& account, const FolderId& folder,
                                      uint32_t uid) {
  return c.query_one(
      "SELECT id, message_id_header, conversation_id FROM messages WHERE account_id = ?1 "
      "AND folder_id = ?2 AND uid = ?3",
      [](const Row& r) {
        return UidRow{r.id<MessageId>("id"), r.opt_text("message_id_header"),
                      r.opt_id<ConversationId>("conversation_id")};
      },
      account, folder, uid);
}

// Looks for the body row itself and not at body_state, and reads none of the text.
bool has_stored_body(Conn& c, const MessageId& id) {
  return c
      .query_one(
          "SELECT 1 FROM message_bodies WHERE message_id = ?1",
          [](const Row& r) { return r.i64_at(0); }, id)
      .has_value();
}

// Answers with positions in the input lists, not with the keys. For uids 5, 9, 12 where only 9 is
// stored, held.uids is {1}. UIDs and Message-IDs are looked up in this account and folder, ids in
// the whole table. The unary plus on account_id and folder_id is what bars an index on them
// without changing the test.
HeldKeys held_keys(Conn& c, const AccountId& account, const FolderId& folder,
                   const std::vector<uint32_t>& uids, const std::vector<std::string>& message_ids,
                   const std::vector<MessageId>& ids) {
  std::string uid_list = "[";
  for (const auto uid : uids) {
    // A size of 1 means only the bracket is there yet, so the first number gets no comma. No uids
    // gives "[]", for which json_each yields no rows.
    if (uid_list.size() > 1) uid_list += ',';
    uid_list += std::to_string(uid);
  }
  uid_list += ']';
  HeldKeys held;
  // The Message-ID test goes by its own index: left to itself the planner
  // walks the folder's whole range of the (account, folder, uid) key for
  // each one.
  auto q = c.query(
      "SELECT 0 AS kind, j.key AS position FROM json_each(?3) j WHERE EXISTS (SELECT 1 FROM "
      "messages m "
      "WHERE m.account_id = ?1 AND m.folder_id = ?2 AND m.uid = j.value) "
      "UNION ALL SELECT 1, j.key FROM json_each(?4) j WHERE EXISTS (SELECT 1 FROM messages m "
      "WHERE m.message_id_header = j.value AND +m.account_id = ?1 AND +m.folder_id = ?2) "
      "UNION ALL SELECT 2, j.key FROM json_each(?5) j WHERE EXISTS (SELECT 1 FROM messages m "
      "WHERE m.id = j.value)");
  q.bind_all(account, folder, uid_list, json_vec(message_ids), json_ids(ids));
  // A UNION ALL takes its column names from the first SELECT, so these two names hold for all
  // three parts.
  const int kind_col = q.column("kind"), position = q.column("position");
  while (q.step()) {
    const auto row = q.row();
    const auto kind = row.i64_at(kind_col);
    auto& to = kind == 0 ? held.uids : kind == 1 ? held.message_ids : held.ids;
    to.push_back(static_cast<size_t>(row.i64_at(position)));
  }
  return held;
}

// Finds a row that an incoming copy of the same Message-ID can take over: one with the same UID,
// or one with none yet. A row with a different UID is a separate copy and is never returned.
std::optional<ReusableRow> find_reusable_message(Conn& c, const AccountId& account,
                                                 const FolderId& folder,
                                                 const std::string& message_id_header,
                                                 std::optional<uint32_t> uid) {
  // "uid IS NULL" is 0 for a UID match and 1 for a row without one, so the match comes first and
  // seq decides the rest. With seq 3 lacking a UID and seq 8 at uid 42, asking for 42 returns seq
  // 8. Without a uid, "uid = ?4" compares with NULL and never holds, leaving only rows without
  // one.
  return c.query_one(
      "SELECT id, conversation_id FROM messages WHERE account_id = ?1 AND folder_id = ?2 "
      "AND message_id_header = ?3 AND (uid IS NULL OR uid = ?4) ORDER BY uid IS NULL, seq LIMIT 1",
      [](const Row& r) {
        return ReusableRow{r.id<MessageId>("id"), r.opt_id<ConversationId>("conversation_id")};
      },
      account, folder, message_id_header, uid);
}

}  // namespace ostrakon::store
