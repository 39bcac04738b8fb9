// Threads inside one conversation: messages joined by Message-ID references,
// In-Reply-To and equal subjects once reply and forward prefixes are removed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ids.h"

namespace ostrakon::grouping {

// What threading needs of one stored message; nothing else is read.
struct ThreadInput {
  MessageId id;
  std::vector<std::string> references;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> subject;
};

// Thread id of every input: the id of its group's root. Inputs come in the
// conversation's order (oldest first); the first message of a reply chain is
// the root. Message ids are compared as exact texts.
std::unordered_map<MessageId, std::string> assign_threads(const std::vector<ThreadInput>& inputs);

// One input as views into text the caller keeps while grouping runs.
struct ThreadKey {
  std::optional<std::string_view> message_id;
  std::optional<std::string_view> in_reply_to;
  std::optional<std::string_view> subject;
  std::span<const std::string_view> references;
};

// The grouping of assign_threads as positions: the index of each key's root
// key. Re-threading a large conversation compares these with the stored ids
// without copying a text or building the map.
std::vector<size_t> thread_roots(const std::vector<ThreadKey>& keys);
// The same for keys whose `subject` already holds its normalize_subject form,
// for a caller that keeps the forms from one grouping to the next.
std::vector<size_t> thread_roots_of_forms(const std::vector<ThreadKey>& keys);

// The subject as threading compares it: trimmed, the leading "re:", "fwd:",
// "fw:", "re[" and "fwd[" removed (any letter case, repeatedly), lower-cased
// and with every run of white space made one space.
std::string normalize_subject(std::string_view subject);

}  // namespace ostrakon::grouping
