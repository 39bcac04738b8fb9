// Turns a fetched envelope into the Message row that ingest files.
#pragma once

#include "imap/transport.h"
#include "model/types.h"

namespace ostrakon::imap {

// A new Message (fresh id, body state "headers") for the envelope. Never fails.
Message map_envelope(const AccountId& account_id, const FolderId& folder_id,
                     const FetchedEnvelope& envelope);

}  // namespace ostrakon::imap
