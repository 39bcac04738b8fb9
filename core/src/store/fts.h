// The full-text index `messages_fts`: one row per message (rowid = the
// message's seq) with its subject, snippet, body and the names and
// addresses of From, To and Cc; searched with FTS5 MATCH.
//
// The table keeps no text of its own: it reads it from the view
// `messages_fts_source` over the messages, their bodies and the words of
// cleared bodies (an external-content table). FTS5 can take a row out only
// with the text it was written from, so every write that changes what the
// view gives for a message takes the message's row out first, while the old
// text can still be read (unindex_message), and the transaction's commit
// writes it again from the new text, once however often the transaction
// changed the message. The message's delete trigger takes its row out before
// the message and its body go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// The SQL functions the view computes the indexed texts with, on every
// connection that opens the store (before the migrations, whose last step
// builds the index from the view).
void register_full_text_functions(Conn& conn);

// Before the view's text for the message with `seq` changes or goes: takes
// its full-text row out with the text it holds now (when it has a row) and
// leaves the row to the commit of the caller's transaction. The caller has a
// transaction open.
void unindex_message(Conn& conn, int64_t seq);
// The same for the message with `id`, when it exists; answers its seq.
std::optional<int64_t> unindex_message(Conn& conn, const MessageId& id);
// A message row new in the caller's transaction: its full-text row is
// written at the commit.
void note_new_message(Conn& conn, int64_t seq);
// Writes the full-text rows the transaction left to its commit; run by the
// commit of the outermost transaction.
void settle_full_text_index(Conn& conn);

// (Re)writes the message's full-text row from what the store holds now.
// CoreError::NotFound "message <id>" when no message has the id.
void index_message(Conn& conn, const MessageId& id);

// Before the downloaded bodies of the messages that `message_filter` (a
// condition on the messages' columns, alias m) selects are deleted: keeps
// the text their full-text rows were written from, so that they are still
// found by their words and their rows stay exact without being rewritten.
void keep_words_of_cleared_bodies(Conn& conn, std::string_view message_filter);

// Message ids for an FTS5 match expression, best match (BM25 rank) first. An
// expression FTS5 refuses is a database error.
std::vector<MessageId> fts_search(Conn& conn, const std::string& expression, int64_t limit);

}  // namespace ostrakon::store
