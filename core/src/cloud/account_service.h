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

#include "cloud/client.h"
#include "cloud/crypto.h"
#include "cloud/kdf_params.h"
#include "cloud/vault.h"
#include "cloud/vault_transport.h"
#include "error/cloud_error.h"
#include "error/core_error.h"
#include "model/types.h"

namespace ostrakon::cloud {

// The session's secrets. "sync/email" present means the device is linked;
// a non-blank "sync/server_url" names the server that issued the session.
inline constexpr const char* kSecretAccess = "sync/access";
inline constexpr const char* kSecretRefresh = "sync/refresh";
inline constexpr const char* kSecretEmail = "sync/email";
inline constexpr const char* kSecretDevice = "sync/device";
inline constexpr const char* kSecretEncKey = "sync/enc_key";
inline constexpr const char* kSecretServerUrl = "sync/server_url";

// Whether `e` is the server refusing the access token.
bool is_unauthorized(const CoreError& e);

// What a registration hands back: the recovery code, the account's only way
// back should the password be lost, and, when the sign-in that follows the
// registration failed, that failure's text. The account exists either way:
// a later sign-in with the same password can still succeed, but the code is
// never shown again.
// The session as the interface shows it: signed in (an email is stored),
// configured (a server address is known), and what the server said of the
// subscription and the vault when it was asked.
struct AccountStatus {
  bool configured = false;
  bool linked = false;
  std::optional<std::string> email;
  std::optional<SubscriptionResp> subscription;
  std::optional<std::string> last_sync_at;
};

struct LinkResult {
  crypto::SecretBytes recovery_code;
  std::optional<std::string> sign_in_error;
};

class AccountService {
 public:
  // No base address and no data key yet; the vault goes to the account
  // server through with_access.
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

  // A new client for base_url(), or NotConfigured.
  AccountClient client() const;
  // What every client of this service is built with (tests shorten the
  // time-outs or name their CA).
  void set_client_options(ClientOptions options);

  // `device` with the stored "sync/device" filled in when it has no id.
  DeviceInfo device_for(DeviceInfo device) const;
  // Writes the six session secrets in order, stopping at the first failure
  // (nothing is rolled back); only after all six does `key` replace the
  // cached key.
  void store_session(const std::string& email, const std::string& server_url,
                     const LoginResp& reply, const crypto::SecretBytes& key);
  // Deletes the six secrets in the same order, stopping at the first
  // failure; only after all six is the cached key wiped.
  void clear_session();
  // The same, named for after the account is gone or this device revoked.
  void forget_local() { clear_session(); }

  // A new access token from "sync/refresh" (NotLinked when none is stored),
  // written to "sync/access". A refresh refused with 401 clears the session
  // and is NotLinked; other failures leave it.
  std::string refresh_access(const AccountClient& client);
  // Runs `call(client, access_token)` with the stored token (or a refreshed
  // one when none is stored); a 401 costs one refresh and one repeat.
  template <typename F>
  auto with_access(F&& call);

  // Prelogin, auth hash, login, unwrap, then the session is stored; nothing
  // is written before the last step.
  void login(const std::string& email, const std::string& password, const DeviceInfo& device);
  // The session as the interface shows it. Only an unreadable "sync/email"
  // fails; the subscription and vault requests are logged when they fail.
  AccountStatus status();
  // Tells the server when it can (its failure only logged), then clears
  // the session; only the clearing can fail.
  void logout();
  // Removes the account on the server, then the local session.
  void delete_account(const std::string& email, const std::string& password);
  // A full sign-in with the current password, then the data key re-wrapped
  // under the new one.
  void change_password(const std::string& email, const std::string& current_password,
                       const std::string& new_password, const DeviceInfo& device);
  // Registers a new account and signs in; answers the recovery code, which
  // is never stored. A refused registration throws; a failure after it (the
  // sign-in, storing the session) does not, and comes beside the code.
  LinkResult link(const std::string& email, const std::string& password,
                  const std::string& currency, const DeviceInfo& device);
  // Restores access with the recovery code under a new password and signs
  // in; a wrong code fails before the completing request.
  void recover(const std::string& email, const std::string& recovery_code,
               const std::string& new_password);

  std::vector<DeviceResp> devices();
  void revoke_device(const std::string& device_id);
  SubscriptionResp subscription();
  SubscriptionResp cancel_subscription();
  SubscriptionResp resume_subscription();

  // Where the vault requests go; none restores the account server.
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
  mutable std::mutex options_mutex_;
  ClientOptions client_options_;
  mutable std::mutex transport_mutex_;
  std::shared_ptr<VaultTransport> transport_;
  KdfParams kdf_params_;
};

template <typename F>
auto AccountService::with_access(F&& call) {
  const AccountClient c = client();
  auto token = secret(kSecretAccess);
  if (!token) token = refresh_access(c);
  try {
    return call(c, *token);
  } catch (const CoreError& e) {
    if (!is_unauthorized(e)) throw;
  }
  const auto fresh = refresh_access(c);
  return call(c, fresh);
}

}  // namespace ostrakon::cloud
