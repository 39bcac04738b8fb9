// Operations on the `messages`, `message_bodies` and `attachments` tables,
// on the locked connection, and their row readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// Row readers: every column by name from a `SELECT *` (or `m.*`) row.
Message row_to_message(const Row& row);
MessageBody row_to_body(const Row& row);
Attachment row_to_attachment(const Row& row);

Message get_message(Conn& conn, const MessageId& id);
std::vector<Message> get_messages_by_ids(Conn& conn, const std::vector<MessageId>& ids);
std::vector<MessageId> all_message_ids(Conn& conn, int64_t limit);
std::vector<Message> list_messages_in_conversation(Conn& conn, const ConversationId& id);
std::vector<Message> list_visible_messages_in_conversation(Conn& conn, const ConversationId& id);
std::vector<Message> list_drafts(Conn& conn);
std::optional<Message> find_latest_draft_for_conversation(Conn& conn, const ConversationId& id);
std::vector<Message> body_prefetch_candidates(Conn& conn, const AccountId& account_id,
                                              const FolderId& folder_id, int64_t earliest_date,
                                              int64_t largest_size, int64_t limit);
// A re-synchronised message keeps its row, sender, recipients, dates and
// size, and takes the new folder, uid, modseq, flags, subject, snippet,
// thread, conversation and body state.
void upsert_message(Conn& conn, const Message& message);
// Saving a draft again replaces everything but its id and its seq.
void upsert_draft_placeholder(Conn& conn, const Message& message);
void set_message_flags(Conn& conn, const MessageId& id, const std::vector<Flag>& flags);
void reassign_messages_conversation(Conn& conn, const ConversationId& from,
                                    const ConversationId& to);
void delete_message(Conn& conn, const MessageId& id);

std::optional<MessageBody> get_body(Conn& conn, const MessageId& id);
void upsert_body(Conn& conn, const MessageBody& body);
int64_t cached_bodies_bytes(Conn& conn);
// Clears downloaded bodies and cached attachment paths. Messages without a
// UID (local drafts, local Sent copies) keep theirs: those are the only
// copies and cannot be downloaded again.
void clear_bodies_and_attachment_cache(Conn& conn);

void add_attachment(Conn& conn, const Attachment& attachment);
std::optional<Attachment> get_attachment(Conn& conn, const AttachmentId& id);
std::vector<Attachment> list_attachments(Conn& conn, const MessageId& message_id);
void set_attachment_local_path(Conn& conn, const AttachmentId& id, const std::string& local_path);
std::vector<std::string> clear_attachments(Conn& conn, const MessageId& message_id);
// The cached files that clearing the cache would orphan: every local_path
// except those of messages without a UID, which the clearing keeps.
std::vector<std::string> local_attachment_paths(Conn& conn);

// A stored row that an incoming message with this Message-ID and UID takes
// over: the same UID first, else a row without a UID yet (a local Sent copy
// or draft). A row holding another UID is another server message.
struct ReusableRow {
  MessageId id;
  std::optional<ConversationId> conversation_id;
};
// The row a folder holds under `uid`, with its Message-ID.
struct UidRow {
  MessageId id;
  std::optional<std::string> message_id_header;
  std::optional<ConversationId> conversation_id;
};
std::optional<UidRow> find_row_by_uid(Conn& c, const AccountId& account, const FolderId& folder,
                                      uint32_t uid);
// Whether a body is stored for the message.
bool has_stored_body(Conn& c, const MessageId& id);
// Of the given UIDs and Message-IDs, the positions of those under which the
// folder holds a row, and of the given ids those a row of any folder has: a
// batch asks once instead of once per message.
struct HeldKeys {
  std::vector<size_t> uids;
  std::vector<size_t> message_ids;
  std::vector<size_t> ids;
};
HeldKeys held_keys(Conn& c, const AccountId& account, const FolderId& folder,
                   const std::vector<uint32_t>& uids, const std::vector<std::string>& message_ids,
                   const std::vector<MessageId>& ids);
std::optional<ReusableRow> find_reusable_message(Conn& c, const AccountId& account,
                                                 const FolderId& folder,
                                                 const std::string& message_id_header,
                                                 std::optional<uint32_t> uid);

}  // namespace ostrakon::store
