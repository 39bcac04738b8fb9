#include "grouping/ingest.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "grouping/conversation.h"
#include "store/conversations.h"
#include "store/fts.h"
#include "store/messages.h"

namespace ostrakon::grouping {
namespace {

// Conversations a batch still has to bring up to date, in the order first
// touched; `thread` when messages were filed into it since it was last
// threaded.
class Pending {
 public:
  void mark(const ConversationId& id, bool thread) {
    auto [it, inserted] = index_.try_emplace(id, items_.size());
    if (inserted) {
      items_.emplace_back(id, thread);
    } else {
      items_[it->second].second = items_[it->second].second || thread;
    }
  }
  bool needs_thread(const ConversationId& id) const {
    auto it = index_.find(id);
    return it != index_.end() && items_[it->second].second;
  }
  void threaded(const ConversationId& id) {
    if (auto it = index_.find(id); it != index_.end()) items_[it->second].second = false;
  }
  const std::vector<std::pair<ConversationId, bool>>& items() const { return items_; }

 private:
  std::vector<std::pair<ConversationId, bool>> items_;
  std::unordered_map<ConversationId, size_t> index_;
};

struct Filed {
  // The row the message was written to.
  MessageId id;
  std::optional<ConversationId> conversation;
  // The conversation the reused row was in, when it left it.
  std::optional<ConversationId> left;
  // Threaded here on behalf of the batch.
  bool flushed = false;
  // Cached attachment files of a stale row this message replaced.
  std::vector<std::string> removed_files;
};

// The steps of one message: the row to write, its conversation, the write,
// the threads and aggregates and the index. With `pending` (a batch) the
// threads and aggregates of the message's conversation are left to the
// batch's end.
Filed file_message(store::Conn& c, const Message& message, const identity::SelfSet& self,
                   int64_t now, const Pending* pending) {
  Message copy = message;
  std::optional<ConversationId> previous;
  bool reused = false;
  Filed filed;
  // The folder's row under this UID is this message when the Message-IDs
  // agree (two absent ones agree): a message without Message-ID filed again
  // (after a failed run, a forced backfill, two passes at once) must update
  // it, not break UNIQUE(account, folder, uid). When they disagree the row
  // is stale and goes, with its body and attachments, before this one takes
  // the UID.
  if (copy.uid) {
    if (auto row = store::find_row_by_uid(c, copy.account_id, copy.folder_id, *copy.uid)) {
      if (row->message_id_header == copy.message_id_header) {
        copy.id = row->id;
        previous = row->conversation_id;
        reused = true;
      } else {
        filed.removed_files = store::clear_attachments(c, row->id);
        store::delete_message(c, row->id);
        if (row->conversation_id) recompute_conversation_aggregates(c, *row->conversation_id, self);
      }
    }
  }
  if (!reused && copy.message_id_header) {
    if (auto row = store::find_reusable_message(c, copy.account_id, copy.folder_id,
                                                *copy.message_id_header, copy.uid)) {
      copy.id = row->id;
      previous = row->conversation_id;
      reused = true;
    }
  }
  // A downloaded message filed again (read, then moved on the server and
  // here) keeps its body: the row's body is still the message's.
  if (reused && copy.body_state != BodyState::Full && store::has_stored_body(c, copy.id)) {
    copy.body_state = BodyState::Full;
  }
  filed.conversation = resolve_conversation_for_message(c, copy, self, now);
  if (filed.conversation) copy.conversation_id = filed.conversation;
  if (previous && previous != filed.conversation) filed.left = previous;

  // A batch that still owes the old conversation its threads computes them
  // now, while the row is still in it, as one-by-one filing did.
  if (pending && filed.left && pending->needs_thread(*filed.left)) {
    rethread_conversation(c, *filed.left);
    filed.flushed = true;
  }

  store::upsert_message(c, copy);
  if (filed.conversation && !pending) {
    rethread_conversation(c, *filed.conversation);
    recompute_conversation_aggregates(c, *filed.conversation, self);
  }
  // The row left a conversation: its counts and snippet must not stay those
  // of a message it no longer holds (an emptied one is deleted).
  if (filed.left) recompute_conversation_aggregates(c, *filed.left, self);
  if (!pending) store::index_message(c, copy.id, std::nullopt);
  filed.id = std::move(copy.id);
  return filed;
}

}  // namespace

std::optional<ConversationId> ingest_message(store::Store& store, const Message& message,
                                             const identity::SelfSet& self, int64_t now) {
  return store.transaction(
      [&](store::Conn& c) { return file_message(c, message, self, now, nullptr).conversation; });
}

std::optional<ConversationId> ingest_draft_locally(store::Store& store, const Message& draft,
                                                   const identity::SelfSet& self, int64_t now) {
  return store.transaction([&](store::Conn& c) {
    std::optional<ConversationId> previous;
    try {
      previous = store::get_message(c, draft.id).conversation_id;
    } catch (const CoreError&) {
      // A draft saved for the first time has no row yet.
    }
    auto conversation = resolve_conversation_for_message(c, draft, self, now);
    Message copy = draft;
    copy.conversation_id = conversation;
    store::upsert_draft_placeholder(c, copy);
    if (conversation) recompute_conversation_aggregates(c, *conversation, self);
    if (previous && previous != conversation) recompute_conversation_aggregates(c, *previous, self);
    return conversation;
  });
}

std::vector<IngestOutcome> ingest_messages(store::Store& store,
                                           const std::vector<Message>& messages,
                                           const identity::SelfSet& self, int64_t now) {
  return store.transaction([&](store::Conn& c) {
    std::vector<IngestOutcome> outcomes;
    outcomes.reserve(messages.size());
    Pending pending;
    // The rows to index once every message's savepoint is done, each once.
    std::vector<MessageId> to_index;
    std::unordered_set<MessageId> queued;
    for (const auto& message : messages) {
      try {
        auto filed = store::transaction(c, [&](store::Conn& inner) {
          return file_message(inner, message, self, now, &pending);
        });
        if (filed.flushed) pending.threaded(*filed.left);
        if (filed.conversation) pending.mark(*filed.conversation, true);
        if (filed.left) pending.mark(*filed.left, false);
        if (queued.insert(filed.id).second) to_index.push_back(filed.id);
        outcomes.push_back({filed.conversation, std::nullopt, std::move(filed.removed_files)});
      } catch (const CoreError& e) {
        outcomes.push_back({std::nullopt, e, {}});
      }
    }
    for (const auto& [id, thread] : pending.items()) {
      if (thread) rethread_conversation(c, id);
      recompute_conversation_aggregates(c, id, self);
    }
    // The rows as they stand at the end of the batch: what indexing each
    // message right after its write would have left, since a row written
    // again is indexed again and a row removed loses its search row.
    store::index_messages_in_transaction(c, to_index);
    return outcomes;
  });
}

std::future<std::vector<IngestOutcome>> ingest_messages_async(std::shared_ptr<store::Store> store,
                                                              std::vector<Message> messages,
                                                              identity::SelfSet self, int64_t now) {
  return std::async(std::launch::async, [store = std::move(store), messages = std::move(messages),
                                         self = std::move(self), now] {
    return ingest_messages(*store, messages, self, now);
  });
}

}  // namespace ostrakon::grouping
