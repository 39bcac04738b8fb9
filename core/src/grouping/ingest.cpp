#include "grouping/ingest.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "grouping/conversation.h"
#include "grouping/thread_cache.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "text/charset.h"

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

// Which messages of a batch can meet no row of their folder, neither under
// their UID nor under their Message-ID: for those the two look-ups per
// message are skipped. The folder's rows are asked about once for the whole
// batch. During the batch a row can only come to hold a UID or a
// Message-ID through a message of the batch with that UID or Message-ID
// (a reused row takes the message's UID; Message-IDs are never rewritten),
// so a message whose keys neither the folder nor an earlier message of the
// batch had finds nothing. A message whose id a stored row already has
// would move that row, with its keys, into the folder: then every message
// is looked up.
class NewRows {
 public:
  NewRows(store::Conn& c, const std::vector<Message>& messages) {
    if (messages.empty()) return;
    const auto& account = messages.front().account_id;
    const auto& folder = messages.front().folder_id;
    std::vector<uint32_t> uids;
    std::vector<std::string> message_ids;
    std::vector<MessageId> ids;
    for (const auto& m : messages) {
      ids.push_back(m.id);
      // One folder per batch is what sync files; Message-IDs that are not
      // UTF-8 cannot be asked about as one list.
      if (m.account_id != account || m.folder_id != folder) return;
      if (m.uid) uids.push_back(*m.uid);
      if (m.message_id_header) {
        if (!text::is_utf8(*m.message_id_header)) return;
        message_ids.push_back(*m.message_id_header);
      }
    }
    const auto held = store::held_keys(c, account, folder, uids, message_ids, ids);
    if (!held.ids.empty()) return;
    for (const auto i : held.uids) uids_.insert(uids.at(i));
    for (const auto i : held.message_ids) message_ids_.insert(message_ids.at(i));
    enabled_ = true;
  }

  // Asked once for each message of the batch, in order.
  bool surely_new(const Message& m) {
    if (!enabled_) return false;
    // Both keys are recorded as met, whatever the answer.
    const bool uid_new = !m.uid || uids_.insert(*m.uid).second;
    const bool id_new = !m.message_id_header || message_ids_.insert(*m.message_id_header).second;
    return uid_new && id_new;
  }

 private:
  bool enabled_ = false;
  // Held by the folder before the batch, or met earlier in it.
  std::unordered_set<uint32_t> uids_;
  std::unordered_set<std::string> message_ids_;
};

// Ends a batch filed without a savepoint per message when one of its
// messages failed.
struct FileAgainWithSavepoints {};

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
                   int64_t now, const Pending* pending, ThreadCache* cache, bool surely_new) {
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
  if (copy.uid && !surely_new) {
    if (auto row = store::find_row_by_uid(c, copy.account_id, copy.folder_id, *copy.uid)) {
      if (row->message_id_header == copy.message_id_header) {
        copy.id = row->id;
        previous = row->conversation_id;
        reused = true;
      } else {
        filed.removed_files = store::clear_attachments(c, row->id);
        store::delete_message(c, row->id);
        if (cache && row->conversation_id) cache->forget(*row->conversation_id);
        if (row->conversation_id) recompute_conversation_aggregates(c, *row->conversation_id, self);
      }
    }
  }
  if (!reused && copy.message_id_header && !surely_new) {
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
  // The reused row changes in place (its subject, its conversation): the
  // cache follows only rows that arrive.
  if (cache && reused) {
    if (previous) cache->forget(*previous);
    if (filed.conversation) cache->forget(*filed.conversation);
  }

  // A new row of a conversation is threaded right after its write (or at
  // the batch's end) before anything reads its thread. Written as its own
  // root, what most messages turn out to be, it needs no second write
  // then; any other root is written by the threading as before.
  if (filed.conversation && !reused && !copy.thread_id) copy.thread_id = copy.id.text();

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
  filed.id = std::move(copy.id);
  return filed;
}

}  // namespace

std::optional<ConversationId> ingest_message(store::Store& store, const Message& message,
                                             const identity::SelfSet& self, int64_t now) {
  return store.transaction([&](store::Conn& c) {
    return file_message(c, message, self, now, nullptr, nullptr, false).conversation;
  });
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
  return ingest_messages(store, messages, self, now, nullptr);
}

std::vector<IngestOutcome> ingest_messages(store::Store& store,
                                           const std::vector<Message>& messages,
                                           const identity::SelfSet& self, int64_t now,
                                           ThreadCache* cache) {
  // Held from before the transaction to after the cache's stamp, so that
  // nothing can write in between.
  auto held = store.lock();
  // Most batches file every message: they run without a savepoint per
  // message, whose journal of the pages each one touches costs more than a
  // batch that fails now and then filed a second time. When a message
  // fails, the whole batch is undone and filed again with one savepoint per
  // message, which undoes only the failed ones, as it always did.
  auto file_batch = [&](bool savepoints) {
    return store.transaction([&](store::Conn& c) {
      if (cache) cache->begin(c);
      NewRows new_rows(c, messages);
      std::vector<IngestOutcome> outcomes;
      outcomes.reserve(messages.size());
      Pending pending;
      // The rows the batch wrote, each once.
      std::vector<MessageId> filed_rows;
      std::unordered_set<MessageId> queued;
      for (const auto& message : messages) {
        const bool surely_new = new_rows.surely_new(message);
        try {
          auto filed = savepoints
                           ? store::transaction(c,
                                                [&](store::Conn& inner) {
                                                  return file_message(inner, message, self, now,
                                                                      &pending, cache, surely_new);
                                                })
                           : file_message(c, message, self, now, &pending, cache, surely_new);
          if (filed.flushed) pending.threaded(*filed.left);
          if (filed.conversation) pending.mark(*filed.conversation, true);
          if (filed.left) pending.mark(*filed.left, false);
          if (queued.insert(filed.id).second) filed_rows.push_back(filed.id);
          outcomes.push_back({filed.conversation, std::nullopt, std::move(filed.removed_files)});
        } catch (const CoreError& e) {
          if (!savepoints) throw FileAgainWithSavepoints{};
          outcomes.push_back({std::nullopt, e, {}});
        }
      }
      if (cache) {
        cache->add_rows(c, filed_rows,
                        [&](const ConversationId& id) { return pending.needs_thread(id); });
      }
      std::vector<ConversationId> touched;
      touched.reserve(pending.items().size());
      for (const auto& [id, thread] : pending.items()) {
        if (thread) {
          if (cache) {
            cache->rethread(c, id);
          } else {
            rethread_conversation(c, id);
          }
        }
        touched.push_back(id);
      }
      if (cache) cache->trim();
      // Re-threading writes only thread ids, which no aggregate reads, so
      // the conversations are recomputed together once all are threaded.
      if (cache) {
        cache->recompute_aggregates(c, touched, filed_rows, self);
      } else {
        recompute_conversations_aggregates(c, touched, self);
      }
      // The full-text rows of the new and changed messages are written by
      // the commit, once each and after every savepoint: FTS5 writes what
      // it has gathered in memory out to the file at every savepoint, so
      // rows written inside them would make a new index segment each.
      return outcomes;
    });
  };
  try {
    std::vector<IngestOutcome> outcomes;
    try {
      outcomes = file_batch(false);
    } catch (const FileAgainWithSavepoints&) {
      // What the undone pass kept is undone with it.
      if (cache) cache->clear();
      outcomes = file_batch(true);
    }
    if (cache) store.with_conn([&](store::Conn& c) { cache->stamp(c); });
    return outcomes;
  } catch (...) {
    if (cache) cache->clear();
    throw;
  }
}

std::future<std::vector<IngestOutcome>> ingest_messages_async(std::shared_ptr<store::Store> store,
                                                              std::vector<Message> messages,
                                                              identity::SelfSet self, int64_t now,
                                                              std::shared_ptr<ThreadCache> cache) {
  return std::async(std::launch::async, [store = std::move(store), messages = std::move(messages),
                                         self = std::move(self), now, cache = std::move(cache)] {
    return ingest_messages(*store, messages, self, now, cache.get());
  });
}

}  // namespace ostrakon::grouping
