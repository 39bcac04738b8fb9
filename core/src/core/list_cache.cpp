/*
 * Answers a list request from a single kept slot. Each call stamps the store, then compares the
 * stamp, filter and scope with those of the slot; on a match it hands out the shared rows,
 * otherwise it reads them again and refills the slot.
 */
#include "core/list_cache.h"

#include <sqlite3.h>

namespace ostrakon::core {

ConversationListCache::Stamp ConversationListCache::stamp_of(store::Store& store) {
  return store.with_conn([](store::Conn& conn) {
    Stamp s;
    s.changes = sqlite3_total_changes64(conn.handle());
    s.data_version =
        conn.query_one("PRAGMA data_version", [](const store::Row& r) { return r.i64_at(0); })
            .value_or(0);
    return s;
  });
}

bool ConversationListCache::keeps(const std::shared_ptr<store::Store>& store,
                                  const store::ConversationScope& scope,
                                  store::ConversationFilter filter, const Stamp& now) const {
  // A store that is gone locks to null and cannot match, even if a new store sits at the same
  // address.
  return kept_ && kept_->store.lock() == store && kept_->stamp == now && kept_->filter == filter &&
         kept_->scope.kind == scope.kind && kept_->scope.account_id == scope.account_id &&
         kept_->scope.folder_id == scope.folder_id;
}

std::shared_ptr<const ConversationRows> ConversationListCache::rows(
    const std::shared_ptr<store::Store>& store, const store::ConversationScope& scope,
    store::ConversationFilter filter) {
  const std::lock_guard lock(mutex_);
  // Taken before the read: a write that lands during it makes the next
  // call read again rather than keep a list older than its stamp.
  const Stamp now = stamp_of(*store);
  if (keeps(store, scope, filter, now)) return kept_->rows;
  // Emptied before the read, so a read that throws leaves no entry behind.
  kept_.reset();
  auto rows =
      std::make_shared<const ConversationRows>(read_conversation_rows(*store, scope, filter));
  kept_ = Kept{store, scope, filter, now, rows};
  return rows;
}

}  // namespace ostrakon::core
