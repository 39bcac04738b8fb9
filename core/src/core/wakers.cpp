/*
 * Looks up or records per-account entries in two hash maps, with each call holding its map's mutex
 * for just that one step.
 */
#include "core/wakers.h"

namespace ostrakon::core {

std::shared_ptr<runtime::WakeHandle> WakerMap::get_or_create(const std::string& account_id) {
  std::lock_guard lk(mutex_);
  // operator[] inserts a null pointer for an unknown account; filling it under the same lock gives
  // concurrent first callers one handle.
  auto& slot = handles_[account_id];
  if (!slot) slot = std::make_shared<runtime::WakeHandle>();
  return slot;
}

std::shared_ptr<runtime::WakeHandle> waker_for(WakerMap& wakers, const AccountId& account_id) {
  return wakers.get_or_create(account_id.text());
}

std::optional<int64_t> LastPassMap::get(const std::string& account_id) const {
  std::lock_guard lk(mutex_);
  auto it = times_.find(account_id);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

void LastPassMap::set(const std::string& account_id, int64_t at_ms) {
  std::lock_guard lk(mutex_);
  times_[account_id] = at_ms;
}

}  // namespace ostrakon::core
