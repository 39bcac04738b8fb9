// How the settings vault reaches the account server: read the stored vault,
// or store a new one if the server still holds the version we name. The
// account client implements it over HTTPS; tests use testing/fake_vault.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ostrakon::cloud {

// One stored vault as the server returns it: the blob's two base64 pieces
// and the version the server gave it.
struct VaultResp {
  int64_t version = 0;
  std::string ciphertext;  // base64 of the ciphertext and its tag
  std::string nonce;       // base64 of the 12-byte nonce

  friend bool operator==(const VaultResp&, const VaultResp&) = default;
};

// The outcome of a vault write.
struct PutVaultResult {
  // Stored; the version the server gave the new blob.
  struct Saved {
    int64_t version = 0;
  };
  // Refused: the expected version was not the current one; the server's
  // current vault instead.
  struct Conflict {
    VaultResp current;
  };

  std::variant<Saved, Conflict> outcome;

  static PutVaultResult saved(int64_t version) { return {Saved{version}}; }
  static PutVaultResult conflict(VaultResp current) { return {Conflict{std::move(current)}}; }
  const Saved* as_saved() const { return std::get_if<Saved>(&outcome); }
  const Conflict* as_conflict() const { return std::get_if<Conflict>(&outcome); }
};

// Both calls throw CoreError of the account kind (Network, Server,
// SubscriptionRequired for a write without a subscription, NotConfigured).
class VaultTransport {
 public:
  virtual ~VaultTransport() = default;
  // The account's vault, or none when it has none yet.
  virtual std::optional<VaultResp> get_vault() = 0;
  virtual PutVaultResult put_vault(int64_t expected_version, std::string ciphertext_b64,
                                   std::string nonce_b64) = 0;
};

// The transport before a real one is set: every call is NotConfigured.
class UnconfiguredVaultTransport final : public VaultTransport {
 public:
  std::optional<VaultResp> get_vault() override;
  PutVaultResult put_vault(int64_t expected_version, std::string ciphertext_b64,
                           std::string nonce_b64) override;
};

}  // namespace ostrakon::cloud
