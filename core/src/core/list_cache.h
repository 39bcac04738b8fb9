// The conversation list kept between the ranges the interface reads it by,
// while the store is unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/conversation_list.h"
#include "store/store.h"

namespace ostrakon::core {

// The last list read, kept while its store is unchanged: the interface asks
// for a long list a range at a time, and every range would otherwise read
// and order the whole list again. Any write to the store, or a commit made
// through another connection, reads the list anew.
class ConversationListCache {
 public:
  std::shared_ptr<const ConversationRows> rows(const std::shared_ptr<store::Store>& store,
                                               const store::ConversationScope& scope,
                                               store::ConversationFilter filter);

 private:
  // What the store had seen when the kept list was read: the rows this
  // connection changed, and SQLite's count of commits by others.
  struct Stamp {
    int64_t changes = 0;
    int64_t data_version = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  struct Kept {
    std::weak_ptr<store::Store> store;
    store::ConversationScope scope;
    store::ConversationFilter filter;
    Stamp stamp;
    std::shared_ptr<const ConversationRows> rows;
  };
  static Stamp stamp_of(store::Store& store);
  bool keeps(const std::shared_ptr<store::Store>& store, const store::ConversationScope& scope,
             store::ConversationFilter filter, const Stamp& now) const;

  std::mutex mutex_;  // held across a read, so that ranges asked together read once
  std::optional<Kept> kept_;
};

}  // namespace ostrakon::core
