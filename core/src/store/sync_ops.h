// What the folder sync needs from the store, on the locked connection: the
// UIDs a folder holds locally, messages and flags by UID, deletion by UID,
// counts, and the folder's IMAP status.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::store {

// One message row of a folder as the sync walks it.
struct FolderMessage {
  MessageId id;
  std::optional<uint32_t> uid;
  std::optional<ConversationId> conversation_id;

  friend bool operator==(const FolderMessage&, const FolderMessage&) = default;
};

// Writes the flags only when their JSON text differs from the stored one,
// and says whether it did (the same flags in another order count as a
// change).
bool set_flags_by_uid(Conn& conn, const AccountId& account_id, const FolderId& folder_id,
                      uint32_t uid, const std::vector<Flag>& flags);
std::vector<uint32_t> list_message_uids(Conn& conn, const AccountId& account_id,
                                        const FolderId& folder_id);
// Writes the three values together, and only when one of them changed; an
// absent HIGHESTMODSEQ clears a stored one.
void set_folder_status(Conn& conn, const FolderId& id, uint32_t uidvalidity, uint32_t uidnext,
                       std::optional<uint64_t> highestmodseq);
std::optional<MessageId> find_message_by_uid(Conn& conn, const AccountId& account_id,
                                             const FolderId& folder_id, uint32_t uid);
std::vector<FolderMessage> list_folder_messages(Conn& conn, const AccountId& account_id,
                                                const FolderId& folder_id);
void delete_message_by_uid(Conn& conn, const AccountId& account_id, const FolderId& folder_id,
                           uint32_t uid);
int64_t count_messages_in_folder(Conn& conn, const AccountId& account_id,
                                 const FolderId& folder_id);

}  // namespace ostrakon::store
