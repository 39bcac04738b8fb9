#include "core/self_set_walk.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "error/core_error.h"
#include "grouping/conversation.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "store/settings.h"

namespace ostrakon::core {

namespace {

auto logger() { return log::target("ostrakon_core::core"); }

// Part of the digest: a build that recomputes the aggregates by other rules
// raises it, so its first start walks once even with the same set.
constexpr std::string_view kAggregateRules = "aggregates 1";

// The set's digest as the settings table keeps it (a JSON text): SHA-256 of
// the rules and the distinct addresses in byte order, so neither the order
// of the accounts nor a repeated alias makes a set look changed.
std::string set_digest(const identity::SelfSet& self) {
  const std::set<std::string> distinct(self.addresses().begin(), self.addresses().end());
  std::string text(kAggregateRules);
  for (const auto& address : distinct) text += '\n' + address;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const unsigned char byte : md) {
    quoted += kHex[byte >> 4];
    quoted += kHex[byte & 0xf];
  }
  return quoted + '"';
}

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
      const auto digest = set_digest(self_);
      const auto settled = store_->transaction([&](store::Conn& conn) -> std::optional<End> {
        // A newer set's walk may have recorded its own already.
        if (generations_->load() != generation_) return End::superseded;
        if (store::get_self_set_digest(conn) == digest) return End::unchanged;
        // From the first write on, no record claims every conversation has
        // an older set's aggregates: a walk cut short leaves none.
        store::clear_self_set_digest(conn);
        return std::nullopt;
      });
      if (settled) {
        outcome.end = *settled;
        return;
      }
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
      store_->transaction([&](store::Conn& conn) {
        // Under the store lock, as the batches check it: a newer set's walk
        // may already have dropped the record, and must not find this one.
        if (generations_->load() == generation_) store::set_self_set_digest(conn, digest);
      });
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
    case End::unchanged:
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
