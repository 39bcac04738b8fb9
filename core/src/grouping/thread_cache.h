// Re-threading the conversations a sync run files into from rows kept
// between its batches: a batch then reads back only the rows it added,
// instead of every message of every conversation it touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "grouping/conversation.h"
#include "identity/self_set.h"
#include "model/ids.h"
#include "store/conversations.h"
#include "store/sqlite.h"

namespace ostrakon::grouping {

// A conversation's messages as threading reads them, in the conversation's
// order, with each subject's normalised form beside it.
struct KeptThreads {
  store::ThreadTable table;
  // forms[i] is normalize_subject of rows[i]'s subject, in table.text;
  // absent when the row has no subject.
  std::vector<store::ThreadTable::Text> forms;
};

// Reads the conversation's rows and their subject forms.
KeptThreads read_threads(store::Conn& conn, const ConversationId& id);

// Groups the rows into threads and writes the thread ids that differ from
// the stored ones; the rows then hold the written ids.
void regroup(store::Conn& conn, KeptThreads& threads);

// What a run keeps of its conversations' rows. It is only a copy of the
// store: it holds while nothing but the run's own batches writes, which the
// connection's change counter and data version tell. One batch at a time
// uses it.
class ThreadCache {
 public:
  // Rows kept at most. A run over a folder of a few thousand messages keeps
  // far fewer; a conversation of a very large account could hold more than
  // is worth the memory, and past this the cache starts over.
  static constexpr size_t kMaxRows = 100'000;
  // Conversations whose aggregates are kept at most.
  static constexpr size_t kMaxAggregates = 50'000;

  // Inside a batch's transaction, before it writes: forgets everything when
  // anything else wrote since stamp().
  void begin(store::Conn& conn);
  // After the batch's commit, under the same hold of the store lock.
  void stamp(store::Conn& conn);
  // Runs `write` (a write of nothing the cache keeps: a folder's status, a
  // sync state) under the store lock, keeping the cache trusted when it was
  // before.
  template <typename F>
  void write_around(store::Conn& conn, F&& write) {
    const bool trusted = stamp_ && *stamp_ == current(conn);
    write();
    if (trusted) stamp(conn);
  }
  void clear();

  // A conversation whose rows the batch changed in a way the cache does not
  // follow (a row updated or removed, threads written outside it, its
  // aggregates recomputed on their own).
  void forget(const ConversationId& id);
  bool holds(const ConversationId& id) const { return kept_.count(id) > 0; }

  // The rows the batch filed, placed into the conversations kept, before
  // any of them is re-threaded; `threaded` tells the conversations the
  // batch re-threads. A row that existed before the batch began (an update
  // the batch made) empties the cache: the conversation it came from cannot
  // be told.
  void add_rows(store::Conn& conn, const std::vector<MessageId>& ids,
                const std::function<bool(const ConversationId&)>& threaded);

  // regroup() of the conversation from its kept rows, reading and keeping
  // them first when they are not kept.
  void rethread(store::Conn& conn, const ConversationId& id);

  // The aggregates of the conversations the batch touched, `filed` being
  // every row it wrote (recompute_conversations_aggregates with what is
  // kept of them): a conversation kept since an earlier batch that only
  // gained rows is brought up to date from what is kept.
  void recompute_aggregates(store::Conn& conn, const std::vector<ConversationId>& ids,
                            const std::vector<MessageId>& filed, const identity::SelfSet& self);

  // After the batch's threads: keeps the memory bounded.
  void trim();

 private:
  struct Stamp {
    int64_t changes = 0;
    int64_t data_version = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  Stamp current(store::Conn& conn) const;

  std::unordered_map<ConversationId, KeptThreads> kept_;
  size_t rows_ = 0;
  KeptAggregatesMap aggregates_;
  // The user's addresses the kept aggregates were counted with.
  std::vector<std::string> self_;
  std::optional<Stamp> stamp_;
  // The largest seq when the batch began; rows above it are the batch's.
  int64_t seq_before_ = 0;
};

}  // namespace ostrakon::grouping
