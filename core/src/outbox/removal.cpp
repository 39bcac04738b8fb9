/*
 * Takes a locally held message out of the store and hands its file names back, so that the caller
 * can pass them to remove_files after committing.
 */
#include "outbox/removal.h"

#include <optional>

#include "error/core_error.h"
#include "grouping/conversation.h"
#include "reading/cache.h"

namespace ostrakon::outbox {

std::vector<std::string> remove_local_message(store::Store& store, const MessageId& id,
                                              const identity::SelfSet& self) {
  std::optional<Message> message;
  try {
    message = store.get_message(id);
  } catch (const CoreError&) {
    return {};  // already gone
  }
  // The names must be collected before delete_message, which takes the attachment rows along.
  auto files = store.clear_attachments(id);
  store.delete_message(id);
  if (message->conversation_id) {
    // Runs after the deletion, so the aggregates no longer count this message.
    grouping::recompute_conversation_aggregates(store, *message->conversation_id, self);
  }
  return files;
}

void remove_files(const std::filesystem::path& attachments_dir,
                  const std::vector<std::string>& files) {
  for (const auto& f : files) reading::remove_cached(attachments_dir, f);
}

}  // namespace ostrakon::outbox
