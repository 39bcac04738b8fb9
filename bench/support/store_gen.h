// A generated store for benchmarks: one account, six folders, a million
// messages in 50,000 conversations, built once and cached under the build
// directory. Later store benchmarks reuse it and its record maker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/types.h"
#include "store/sqlite.h"

namespace ostrakon::bench {

struct GenOptions {
  int64_t messages = 1'000'000;
  int64_t conversations = 50'000;
  uint64_t seed = 42;
};

// Folder ids of the generated account, in the order INBOX, Sent, Drafts,
// Archive, Trash, Junk.
inline constexpr const char* kGenAccount = "ACCOUNT0000000000000000000";
const std::string& gen_folder_id(int index);
inline constexpr int kGenFolders = 6;

// The i-th generated message: deterministic for (options, i), spread over
// the folders (half in INBOX), conversations and ten years of dates; about
// 3% unread.
Message gen_message(const GenOptions& options, int64_t i);
std::string gen_conversation_id(int64_t i);

// The account, its folders and the identities with their conversations,
// without messages, on an open connection (inside a transaction: it is 100,000
// rows).
void seed_generated_account(store::Conn& c, const GenOptions& options = {});

// The path of the cached file for these options, generating it first when
// it is missing. Open it with Store::open; benchmarks that write should roll
// their writes back so the cache stays as generated.
std::filesystem::path generated_store(const GenOptions& options = {});

}  // namespace ostrakon::bench
