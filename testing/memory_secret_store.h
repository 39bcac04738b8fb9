// A SecretStore in memory for tests, with the keychain's failure texts on
// demand: every call, or the calls naming one key, can be made to fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "model/types.h"

namespace ostrakon::testing {

class MemorySecretStore : public SecretStore {
 public:
  MemorySecretStore() = default;
  explicit MemorySecretStore(std::map<std::string, std::string> initial)
      : secrets_(std::move(initial)) {}

  // Throw CoreError::invalid_argument "keyring get: {}", "keyring set: {}"
  // or "keyring: {}" (remove), as the keychain store does, when failing.
  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

  // Every call fails while on.
  void set_failing(bool failing);
  // Calls naming `key` fail (until clear_failures).
  void fail_key(const std::string& key);
  void clear_failures();

  // What is stored, bypassing the failure modes.
  std::map<std::string, std::string> snapshot() const;

  // The detail text of injected failures.
  static constexpr const char* kFailureDetail = "simulated keychain failure";

 private:
  bool fails(const std::string& key) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
  bool failing_ = false;
  std::set<std::string> failing_keys_;
};

}  // namespace ostrakon::testing
