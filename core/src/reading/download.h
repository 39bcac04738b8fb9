// Downloading a message's body into the store, with its attachment rows and
// (when asked) their files in the attachment cache, and downloading one
// attachment into the cache on demand.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imap/transport.h"
#include "model/ids.h"
#include "store/store.h"

namespace ostrakon::reading {

// Fetches the whole message over `imap` (connected, used by this call alone;
// it is left with the message's folder selected), stores its body and
// replaces its attachment rows with new ones, deleting the old rows' files.
// With `cache_files` the parts are written to the cache; without (the
// background prefetch) only the inline ones are, the other rows get no local
// path and fetch_attachment downloads each on demand.
//
// When a file cannot be written, the rows are still added (those not
// written without a local path) and the write error is thrown afterwards.
// Throws CoreError: invalid argument "message has no uid (not synced)",
// "cache dir: …", "cache write: …"; store and IMAP errors unchanged.
void fetch_and_store_body(store::Store& store, imap::ImapTransport& imap,
                          const MessageId& message_id, const std::filesystem::path& cache_dir,
                          int64_t fetched_at, bool cache_files);

// The path of the attachment's cached file: the existing one while it is
// valid, otherwise the part downloaded again and written under the same
// name, recorded as the row's local path. Throws CoreError: not found
// "attachment …", "part … for attachment …"; invalid argument "no uid",
// "cache dir: …", "cache write: …"; store and IMAP errors unchanged.
std::filesystem::path fetch_attachment(store::Store& store, imap::ImapTransport& imap,
                                       const AttachmentId& id,
                                       const std::filesystem::path& cache_dir);

}  // namespace ostrakon::reading
