// An in-memory account server vault: stores one blob with a version, refuses
// a write that names a stale version with a conflict, and can answer every
// write with 402, fail scripted calls, or be written by "another device"
// between our calls. The versions it hands out increase, decrease or jump at
// random, since the client may only compare them for equality.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/vault_transport.h"
#include "error/cloud_error.h"

namespace ostrakon::testing {

class FakeVaultTransport : public cloud::VaultTransport {
 public:
  enum class Versions { Increasing, Decreasing, Random };
  enum class Op { Get, Put };

  struct Call {
    Op op;
    int64_t expected_version = 0;  // Put only
    std::string ciphertext;        // Put only
    std::string nonce;             // Put only
  };

  explicit FakeVaultTransport(Versions versions = Versions::Increasing, uint64_t seed = 1);

  std::optional<cloud::VaultResp> get_vault() override;
  cloud::PutVaultResult put_vault(int64_t expected_version, std::string ciphertext_b64,
                                  std::string nonce_b64) override;

  // Stores a blob as another device would, whatever version it holds now;
  // answers the new version.
  int64_t store(std::string ciphertext_b64, std::string nonce_b64);
  // The vault as it is now (none before the first write).
  std::optional<cloud::VaultResp> vault() const;

  // Every write answers 402 (SubscriptionRequired) while on.
  void set_subscription_required(bool on);
  // The next call of `op` throws `error` instead of running; failures of one
  // op are used in the order they were queued.
  void fail_next(Op op, CloudError error);
  // Runs once, inside the next write, before it is decided: the place where
  // another device's write lands between our read and our write.
  void before_next_put(std::function<void(FakeVaultTransport&)> hook);

  std::vector<Call> calls() const;

 private:
  int64_t next_version_locked();
  int64_t store_locked(std::string ciphertext_b64, std::string nonce_b64);
  void throw_scripted_locked(Op op);

  mutable std::mutex mutex_;
  Versions versions_;
  std::mt19937_64 random_;
  std::set<int64_t> issued_;
  std::optional<cloud::VaultResp> vault_;
  bool subscription_required_ = false;
  std::deque<std::pair<Op, CloudError>> failures_;
  std::function<void(FakeVaultTransport&)> before_put_;
  std::vector<Call> calls_;
};

}  // namespace ostrakon::testing
