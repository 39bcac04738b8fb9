/*
 * Keeps secrets in a map and checks the failure switches before each get, set or remove, so a
 * failing call changes nothing. One mutex covers the secrets and the switches.
 */
#include "testing/memory_secret_store.h"

#include "error/core_error.h"

namespace ostrakon::testing {

// The caller must already hold mutex_; locking it here would deadlock, as std::mutex is not
// recursive.
bool MemorySecretStore::fails(const std::string& key) const {
  return failing_ || failing_keys_.count(key) > 0;
}

std::optional<std::string> MemorySecretStore::get(const std::string& key) {
  std::lock_guard lk(mutex_);
  if (fails(key)) throw CoreError::invalid_argument(std::string("keyring get: ") + kFailureDetail);
  auto it = secrets_.find(key);
  // A missing key is a normal result, not a failure.
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lk(mutex_);
  if (fails(key)) throw CoreError::invalid_argument(std::string("keyring set: ") + kFailureDetail);
  secrets_[key] = value;
}

void MemorySecretStore::remove(const std::string& key) {
  std::lock_guard lk(mutex_);
  if (fails(key)) throw CoreError::invalid_argument(std::string("keyring: ") + kFailureDetail);
  // Removing an absent key does nothing.
  secrets_.erase(key);
}

void MemorySecretStore::set_failing(bool failing) {
  std::lock_guard lk(mutex_);
  failing_ = failing;
}

void MemorySecretStore::fail_key(const std::string& key) {
  std::lock_guard lk(mutex_);
  failing_keys_.insert(key);
}

void MemorySecretStore::clear_failures() {
  // Resets both switches but leaves the stored secrets alone.
  std::lock_guard lk(mutex_);
  failing_ = false;
  failing_keys_.clear();
}

std::map<std::string, std::string> MemorySecretStore::snapshot() const {
  std::lock_guard lk(mutex_);
  return secrets_;
}

}  // namespace ostrakon::testing
