// The keeper of the cloud session: which account server to talk to, the
// session secrets in the engine's secret store, the data key once it is
// known, and the settings vault's reads and writes. The engine object owns
// one, shared by reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/crypto.h"
#include "account/kdf_params.h"
#include "account/vault.h"
#include "account/vault_transport.h"
#include "model/types.h"

namespace ostrakon::account {

// The session's secrets. "sync/email" present means the device is linked;
// a non-blank "sync/server_url" names the server that issued the session.
inline constexpr const char* kSecretAccess = "sync/access";
inline constexpr const char* kSecretRefresh = "sync/refresh";
inline constexpr const char* kSecretEmail = "sync/email";
inline constexpr const char* kSecretDevice = "sync/device";
inline constexpr const char* kSecretEncKey = "sync/enc_key";
inline constexpr const char* kSecretServerUrl = "sync/server_url";

class AccountService {
 public:
  // No base address, no data key yet, and a vault transport that answers
  // NotConfigured until a real one is set.
  AccountService(std::shared_ptr<SecretStore> secrets, KdfParams kdf_params);
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // The start-up address of the account server. A text that is blank after
  // trimming, or none, leaves the service without one; any other text is
  // kept exactly as given (the client strips a trailing "/" itself).
  void set_base_url(const std::optional<std::string>& url);
  std::optional<std::string> configured_url() const;

  // The session's server address when one is stored and not blank (as
  // stored), else the start-up address. A failed store read is ignored.
  std::optional<std::string> base_url() const;
  bool is_configured() const { return base_url().has_value(); }

  // The only paths by which the flows read and write the session; a store
  // failure becomes Keychain with the store error's display text.
  std::optional<std::string> secret(const std::string& key) const;
  void set_secret(const std::string& key, const std::string& value) const;

  // A copy of the 32-byte data key: from the cache, else from
  // "sync/enc_key" (NotLinked when absent, Format for bad base64 or another
  // length, Keychain for a store failure), which then fills the cache.
  crypto::SecretBytes enc_key();
  // Replaces the cached key (the old one is wiped first); for a new session.
  void cache_key(crypto::SecretBytes key);
  // Wipes and drops the cached key; for a cleared session.
  void forget_cached_key();

  // Where the vault requests go; none restores the unconfigured transport.
  void set_vault_transport(std::shared_ptr<VaultTransport> transport);

  // The account's vault decrypted, or none when it has none. The key is
  // fetched before any request, so a device without one sends nothing.
  std::optional<VaultBlob> pull_vault();
  // Encrypts under a fresh nonce and writes if the server still holds
  // `expected_version`; a refusal brings the server's copy, decrypted.
  VaultPush push_vault(std::string_view plaintext, int64_t expected_version);

  const KdfParams& kdf_params() const { return kdf_params_; }
  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

 private:
  std::shared_ptr<VaultTransport> transport() const;

  std::shared_ptr<SecretStore> secrets_;
  // Each mutex is held only to copy or replace its value, never across a
  // store call or a request.
  mutable std::mutex url_mutex_;
  std::optional<std::string> configured_url_;
  mutable std::mutex key_mutex_;
  std::optional<crypto::SecretBytes> key_cache_;
  mutable std::mutex transport_mutex_;
  std::shared_ptr<VaultTransport> transport_;
  KdfParams kdf_params_;
};

}  // namespace ostrakon::account
