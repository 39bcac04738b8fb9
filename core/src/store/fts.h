// The full-text index `messages_fts`: one row per message (rowid = the
// message's seq) with its subject, snippet, optional local body and the
// names and addresses of From, To and Cc; searched with FTS5 MATCH.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ids.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// The version of the rules the index is written by. A store whose index was
// written by older rules is brought up to date in the background, batch by
// batch (reindex_full_text_batch), never by a migration step: on a large
// store that takes minutes, which the start of the application must not.
// 1: the text of a downloaded body is indexed.
// 2: ё and Ё are written as е and Е.
inline constexpr int64_t kFullTextIndexVersion = 2;

// (Re)writes the message's full-text row from the stored row and `body`;
// without `body`, from the message's downloaded body when it has one (its
// plain text, else its HTML as text). CoreError::NotFound "message <id>"
// when no message has the id. Callers index after they have written the
// message.
void index_message(Conn& conn, const MessageId& id, const std::optional<std::string>& body);

// The full-text rows (with their downloaded body's text) of the messages among `ids` that still
// have a row, in the caller's transaction. It opens no savepoint of its
// own: FTS5 writes what it has gathered in memory out to the file at every
// savepoint, so a batch that indexes each message inside its own savepoint
// writes a new index segment per message; indexed here once after the
// batch's savepoints, the whole batch becomes one segment at commit. A
// failure is meant to undo the caller's whole transaction. Rows whose seq is
// above `indexed_up_to` (written since the caller read the largest seq;
// seqs are never reused) have no full-text row yet: none is deleted for them.
void index_messages_in_transaction(Conn& conn, const std::vector<MessageId>& ids,
                                   int64_t indexed_up_to);

// Whether the whole index was written by the current rules.
bool full_text_index_current(Conn& conn);
// One transaction of the background pass: rewrites the rows of the next
// `limit` messages (in seq order, from where the pass stands) that the
// current rules write differently, and records how far it got; the last
// batch marks the index current. Answers the number of messages visited (0
// when the index is current).
size_t reindex_full_text_batch(Conn& conn, size_t limit);

// Message ids for an FTS5 match expression, best match (BM25 rank) first. An
// expression FTS5 refuses is a database error.
std::vector<MessageId> fts_search(Conn& conn, const std::string& expression, int64_t limit);

}  // namespace ostrakon::store
