#include "core/self_set_walk.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "error/core_error.h"
#include "grouping/conversation.h"
#include "log/log.h"
#include "runtime/blocking.h"

namespace ostrakon::core {

namespace {

auto logger() { return log::target("ostrakon_core::core"); }

}  // namespace

SelfSetWalk::SelfSetWalk(std::shared_ptr<store::Store> store, event::EventBus events,
                         identity::SelfSet self, SelfSetGeneration generations, uint64_t generation)
    : store_(std::move(store)),
      events_(std::move(events)),
      self_(std::move(self)),
      generations_(std::move(generations)),
      generation_(generation) {}

SelfSetWalk::Outcome SelfSetWalk::run(std::stop_token stop, const BatchHook& before_batch) const {
  Outcome outcome;
  uint64_t visited = 0;
  try {
    runtime::blocking([&] {
      const auto ids = store_->list_all_conversation_ids();
      std::optional<CoreError> failure;
      for (size_t start = 0, batch = 0; start < ids.size(); start += kRecomputeBatch, ++batch) {
        if (before_batch) before_batch(batch);
        const size_t end = std::min(ids.size(), start + kRecomputeBatch);
        store_->transaction([&](store::Conn& conn) {
          // Under the store lock: a newer walk's batches cannot slip between
          // this check and this batch's writes.
          if (stop.stop_requested()) {
            outcome.end = End::stopped;
            return;
          }
          if (generations_->load() != generation_) {
            outcome.end = End::superseded;
            return;
          }
          for (size_t i = start; i < end; ++i) {
            try {
              const bool changed = store::transaction(conn, [&](store::Conn& c) {
                return grouping::recompute_conversation_aggregates(c, ids[i], self_);
              });
              if (changed) ++outcome.changed;
              ++visited;
            } catch (const CoreError& e) {
              failure = e;
              return;
            }
          }
        });
        if (failure) throw *failure;
        if (outcome.end != End::finished) return;
      }
    });
  } catch (const CoreError& e) {
    outcome.end = End::failed;
    logger()->warn("self-set: пересчёт агрегатов не удался: {}", e.what());
    return outcome;
  }
  switch (outcome.end) {
    case End::finished:
      if (visited > 0) logger()->info("self-set: агрегаты пересчитаны у {} диалогов", visited);
      break;
    case End::superseded:
      logger()->info(
          "self-set: пересчёт агрегатов прерван после {} диалогов: набор адресов обновлён",
          visited);
      break;
    case End::stopped:
      logger()->info("self-set: пересчёт агрегатов остановлен после {} диалогов", visited);
      break;
    case End::failed:
      break;
  }
  return outcome;
}

SelfSetWalk::Outcome SelfSetWalk::run_and_announce(std::stop_token stop,
                                                   const BatchHook& before_batch) const {
  const auto outcome = run(stop, before_batch);
  if (outcome.changed > 0 && outcome.end != End::stopped) events_.emit(event::AccountsChanged{});
  return outcome;
}

}  // namespace ostrakon::core
