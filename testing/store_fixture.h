// A fresh store holding one account with its inbox, the usual starting point
// for filing mail in tests and benchmarks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/store.h"

namespace ostrakon::testing {

// Opens `file` anew (an old file and its WAL are removed) with account "A"
// owning `own_address`, and its inbox: folder "inbox", path "INBOX".
std::shared_ptr<store::Store> open_store_with_inbox(const std::filesystem::path& file,
                                                    const std::string& own_address);

}  // namespace ostrakon::testing
