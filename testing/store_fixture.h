// A fresh store holding one account with its inbox, the usual starting point
// for filing mail in tests and benchmarks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace ostrakon::testing {

// Opens `file` anew (an old file and its WAL are removed) with account "A"
// owning `own_address`, and its inbox: folder "inbox", path "INBOX".
std::shared_ptr<store::Store> open_store_with_inbox(const std::filesystem::path& file,
                                                    const std::string& own_address);

// The same account "A" with its six special-use folders, named as Dovecot's
// test server names them: ids "inbox", "sent", "drafts", "trash", "junk",
// "archive"; paths "INBOX", "Sent", "Drafts", "Trash", "Junk", "Archive";
// each with UIDVALIDITY `uidvalidity`.
std::shared_ptr<store::Store> open_store_with_special_folders(const std::filesystem::path& file,
                                                              const std::string& own_address,
                                                              uint32_t uidvalidity = 1);

// A further account `account_id` owning `own_address`, with one folder per
// given special use; folder id and path "<account_id>-<Name>" ("B-Inbox",
// "B-Trash", …), each with UIDVALIDITY 1.
void add_account_with_folders(store::Store& store, const std::string& account_id,
                              const std::string& own_address, const std::vector<SpecialUse>& uses);

// A conversation (with its identity "I-<id>") that messages can refer to.
void add_conversation(store::Store& store, const std::string& conversation_id);
// A message row of account "A" from sender@example.org.
Message add_message(store::Store& store, const std::string& id, const std::string& folder_id,
                    std::optional<uint32_t> uid,
                    const std::optional<std::string>& conversation_id = std::nullopt,
                    std::vector<Flag> flags = {});

}  // namespace ostrakon::testing
