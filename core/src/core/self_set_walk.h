// The walk that recomputes every conversation's aggregates after the self
// set was rebuilt. Account changes run it under the engine lock; the start
// of the application runs it without, so the lists answer meanwhile, and a
// newer rebuild (or the end of the application) stops it between batches.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "event/event.h"
#include "identity/self_set.h"
#include "store/store.h"

namespace ostrakon::core {

// How many conversations one transaction of the self-set recompute covers:
// each commit pays a WAL sync, and the store lock is released between
// batches so the account loops (and, for an unlocked walk, the commands)
// can write.
inline constexpr size_t kRecomputeBatch = 256;

// Counts the rebuilds of the self set. Shared by the engine object and every
// walk it hands out, which may outlive the engine lock it was made under.
using SelfSetGeneration = std::shared_ptr<std::atomic<uint64_t>>;

class SelfSetWalk {
 public:
  // Called before each batch with its index, outside every lock.
  using BatchHook = std::function<void(size_t batch)>;

  enum class End {
    finished,    // every conversation was visited
    failed,      // a conversation could not be recomputed; the walk ended there
    superseded,  // a newer self set was built; its own walk takes over
    stopped,     // the caller asked it to stop
    unchanged,   // every conversation was last recomputed with this set
  };
  struct Outcome {
    End end = End::finished;
    // Conversations whose aggregates were rewritten or that were deleted.
    uint64_t changed = 0;
  };

  // A walk of `self` (normalised) over the store, made at `generation`.
  SelfSetWalk(std::shared_ptr<store::Store> store, event::EventBus events, identity::SelfSet self,
              SelfSetGeneration generations, uint64_t generation);

  // Nothing when the store records that the last finished walk had the same
  // set (on a large store a walk takes seconds, and most starts and account
  // edits leave the set as it was). Otherwise it drops that record, reads
  // every conversation id, then recomputes them kRecomputeBatch to a
  // transaction, each conversation in its own savepoint. A failing
  // conversation undoes only its own work; what came before it stays and the
  // walk ends. Before each batch, inside its transaction, the walk ends when
  // `stop` is requested or the self set was rebuilt since it was made: a
  // newer walk starts from the first id and its batches queue on the same
  // store lock, so no conversation keeps an older set's aggregates. Logs the
  // count when it finished, the error when it failed; throws nothing. Only a
  // walk that finished, with no newer set built meanwhile, records its set.
  Outcome run(std::stop_token stop = {}, const BatchHook& before_batch = {}) const;

  // run(), then, unless stopped, one accountsChanged when any conversation
  // changed: the interface reloads its lists on it, and nothing else tells
  // it about a walk that ran while it was already showing them.
  Outcome run_and_announce(std::stop_token stop = {}, const BatchHook& before_batch = {}) const;

 private:
  std::shared_ptr<store::Store> store_;
  event::EventBus events_;
  identity::SelfSet self_;
  SelfSetGeneration generations_;
  uint64_t generation_;
};

}  // namespace ostrakon::core
