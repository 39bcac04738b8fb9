// The per-account state the engine object shares with every sync handle:
// each account's wake handle and the time of its last complete folder walk.
// Each map has its own mutex, held only to read, insert or update one entry,
// never across a wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/ids.h"
#include "runtime/wake.h"

namespace ostrakon::core {

class WakerMap {
 public:
  // The account's handle, created without a pending wake on first request;
  // entries stay for the life of the map.
  std::shared_ptr<runtime::WakeHandle> get_or_create(const std::string& account_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<runtime::WakeHandle>> handles_;
};

// The account's shared wake handle; waking and waiting happen on it outside
// the map's lock.
std::shared_ptr<runtime::WakeHandle> waker_for(WakerMap& wakers, const AccountId& account_id);

class LastPassMap {
 public:
  // Milliseconds since the Unix epoch; none before the first complete walk.
  std::optional<int64_t> get(const std::string& account_id) const;
  void set(const std::string& account_id, int64_t at_ms);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int64_t> times_;
};

}  // namespace ostrakon::core
