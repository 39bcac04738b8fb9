// Store contents for the engine object's tests: accounts and messages filed
// the way sync files them.
#pragma once

#include <string>
#include <vector>

#include "model/types.h"
#include "store/store.h"

namespace ostrakon::core::test {

void add_account(store::Store& store, const std::string& id, const std::string& email,
                 const std::vector<std::string>& aliases, int64_t created_at);

// Files a message from `from` to `to` into account "A"'s inbox with an empty
// self set; returns its conversation.
ConversationId file_message(store::Store& store, const std::string& from,
                            const std::vector<std::string>& to);

// Runs SQL straight on the store's connection (triggers, raw rows).
void exec(store::Store& store, const std::string& sql);
int64_t sql_int(store::Store& store, const std::string& sql);

}  // namespace ostrakon::core::test
