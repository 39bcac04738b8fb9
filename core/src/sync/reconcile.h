// Flag reconcile: the drift incremental sync cannot see, repaired by
// comparing every stored flag list of a folder with the server's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imap/transport.h"
#include "model/enums.h"
#include "model/types.h"
#include "sync/sync_context.h"

namespace ostrakon::sync {

// UIDs per flag request, so a large folder never becomes one command line
// and one answer of unbounded size.
inline constexpr size_t kFlagFetchBatch = 10'000;

// The comparison form of a flag list: text names, sorted, without
// duplicates.
std::vector<std::string> as_sorted(const std::vector<Flag>& flags);

// Overwrites every stored flag list that differs from the server's and
// returns how many; no traffic for a folder without stored UIDs.
uint32_t reconcile_folder_flags(const SyncContext& engine, imap::ImapTransport& imap,
                                const AccountId& account_id, const Folder& folder);

}  // namespace ostrakon::sync
