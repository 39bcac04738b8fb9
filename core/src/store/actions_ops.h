// What local actions, undo and the outbox need beyond the queue itself, on
// the locked connection: one action by id, cancelling a pending one, moving
// a message row, its UID, conversation pin and mute, a folder by role and
// look-ups by Message-ID header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/action.h"
#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

std::optional<Action> get_action(Conn& conn, const ActionId& id);
// Deletes the action only while it is pending: the guard of undo and cancel.
bool cancel_pending_action(Conn& conn, const ActionId& id);
// The row moves and forgets its UID, which the new folder has not told us.
// Moved into Trash or Junk, it remembers the folder it came from.
void move_message_local(Conn& conn, const MessageId& id, const FolderId& dest);
void set_message_uid(Conn& conn, const MessageId& id, std::optional<uint32_t> uid);
// The same for many rows in one statement each: inside a long transaction
// every write statement costs a statement journal of its own, so a
// thousand-message action must not issue a statement per message.
void move_messages_local(Conn& conn, const std::vector<MessageId>& ids, const FolderId& dest);
void delete_messages(Conn& conn, const std::vector<MessageId>& ids);

// Held around one large write, such as emptying a folder of thousands of
// messages: that changes pages all over every index of messages, more than
// the page cache holds, and SQLite would write them to the log one by one
// before the commit and read them back from there. While this is held, up
// to kLargeWritePages changed pages wait in memory for the commit instead.
// Durability is the same: nothing counts before the commit writes and syncs
// every page. The cache itself grows to as many pages too: the write
// reaches each changed page through the index pages above it, and a cache
// of the usual size keeps dropping those and copying them in again. Pages
// beyond the cache's own size are freed once the commit has made them
// clean; the previous settings come back at the end.
class LargeWriteCache {
 public:
  // 256 MiB of 4 KiB pages: emptying a folder of 10,000 messages in a
  // store of a million keeps every changed page in memory.
  static constexpr int64_t kLargeWritePages = 65'536;

  explicit LargeWriteCache(Conn& conn);
  ~LargeWriteCache();
  LargeWriteCache(const LargeWriteCache&) = delete;
  LargeWriteCache& operator=(const LargeWriteCache&) = delete;

 private:
  Conn& conn_;
  int64_t previous_;
  int64_t previous_size_;
};

// Puts each row back in the folder and under the UID its ref names; for a
// message named twice the last ref holds.
void restore_message_locations(Conn& conn, const std::vector<MsgRef>& refs);
// Where each message that was moved to Trash or Junk goes back to: the
// folder it left, while that still exists in its account and is not Trash
// or Junk (a draft deleted from Drafts goes back there). Messages without
// one are left out.
std::map<MessageId, FolderId> way_back_folders(Conn& conn, const std::vector<MessageId>& ids);
void set_conversation_pin(Conn& conn, const ConversationId& id, bool pinned);
void set_conversation_mute(Conn& conn, const ConversationId& id, bool muted);
// The person put these conversations away at `at` (archived them or marked
// them spam): the time is kept for those the move left with none of the
// account's mail in a folder of its own kind, and their list markers are
// read again. Their own Sent and Drafts mail lists them again only when it
// is newer than that.
void note_put_away(Conn& conn, const AccountId& account_id,
                   const std::vector<ConversationId>& conversations, int64_t at);
// The undo of such a move: the times are forgotten.
void forget_put_away(Conn& conn, const std::vector<ConversationId>& conversations);
// The first folder of the account's folder list with that role, so among
// several the smallest name (byte order) wins.
std::optional<Folder> folder_by_special_use(Conn& conn, const AccountId& account_id,
                                            SpecialUse use);
// Exact text equality with the stored header, in any folder of the account.
bool message_id_known_in_account(Conn& conn, const AccountId& account_id,
                                 const std::string& header);
// Rows without a UID (local copies) come first, then the smallest UID.
std::optional<MessageId> find_message_by_message_id_in_folder(Conn& conn,
                                                              const AccountId& account_id,
                                                              const FolderId& folder_id,
                                                              const std::string& header);

}  // namespace ostrakon::store
