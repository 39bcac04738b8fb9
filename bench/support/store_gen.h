// A generated store for benchmarks: one account, six folders, a million
// messages in 50,000 conversations (one identity each, with one to three
// addresses), every message in the full-text index, built once and cached
// under the build directory. Later store benchmarks reuse it and its record
// maker.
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
// 3% unread. Subject (5 words) and snippet (20) come from a Zipf-like law
// over the vocabulary. One message in a hundred goes to one of the first
// kGenHeavyCorrespondents conversations, so each of those holds about
// 1,000 messages more than the others' 20.
Message gen_message(const GenOptions& options, int64_t i);
std::string gen_conversation_id(int64_t i);

inline constexpr int64_t kGenVocabulary = 1'000'000;
inline constexpr int64_t kGenHeavyCorrespondents = 10;
// The word of this rank (0 the most frequent); at rank r a word comes up in
// about 1.8e6 / r messages of a million.
std::string gen_word(int64_t rank);
// Conversation i's correspondent writes from gen_address_count(i) addresses;
// gen_address(i, 0) is the one its identity is known by first.
int gen_address_count(int64_t conversation);
std::string gen_address(int64_t conversation, int k);

// The account, its folders and the identities with their conversations,
// without messages, on an open connection (inside a transaction: it is 100,000
// rows).
void seed_generated_account(store::Conn& c, const GenOptions& options = {});

// The path of the cached file for these options, generating it first when
// it is missing. Open it with Store::open; benchmarks that write should roll
// their writes back so the cache stays as generated.
std::filesystem::path generated_store(const GenOptions& options = {});

}  // namespace ostrakon::bench
