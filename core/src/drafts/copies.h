// The local copies of the person's own mail: a draft saved in Drafts, and a
// sent message placed in Sent (at once, or once its server accepted it).
// One builder gives each its columns and one filing writes its row, body
// and full-text row, so that all three ways they come about agree.
#pragma once

#include <cstdint>

#include "identity/self_set.h"
#include "mime/message.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::drafts {

enum class OwnCopy : uint8_t {
  // In Drafts: read and marked a draft, with no server time yet.
  Draft,
  // In Sent: read, arrived now.
  Sent,
};

// A new row of `kind` in `folder_id` with the given headers: dated by them,
// else `now`, its snippet its subject, its body as good as downloaded.
Message own_copy(OwnCopy kind, const AccountId& account_id, const FolderId& folder_id,
                 const mime::ParsedEnvelope& headers, bool has_attachments, int64_t now);

// Files the row (a draft into its first recipient's conversation, a sent
// copy as synchronised mail), its body and its full-text row, the last from
// the body's plain text, in one transaction.
void file_own_copy(store::Store& store, const identity::SelfSet& self, OwnCopy kind,
                   const Message& row, const MessageBody& body, int64_t now);

}  // namespace ostrakon::drafts
