/*
 * Signs a device in to the account server, keeps the session in the secret store and moves an
 * encrypted vault to and from that server. Login, link and recover each end with the same 32-byte
 * encryption key and hand it with the server's reply to store_session, which writes the secrets
 * and caches the key. Later server calls go through with_access, which supplies a client and an
 * access token. Vault calls take the key from enc_key and the current transport, so the transport
 * handles only ciphertext. Client options, address, cached key and transport each have their own
 * mutex, and no method here takes one while holding another.
 */
#include "cloud/account_service.h"

#include <openssl/crypto.h>

#include "cloud/keys.h"
#include "error/cloud_error.h"
#include "error/core_error.h"
#include "log/log.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace ostrakon::cloud {
namespace {

// Overwrites a working copy of key material when it goes out of scope,
// whichever way that happens.
class WipeOnExit {
 public:
  // The guarded string must be declared before its guard: locals are destroyed in reverse order,
  // so the bytes still exist when they are overwritten. Buffer and size are read at destruction,
  // so the string may be filled after the guard is made, as enc_key does with its decoded key.
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { OPENSSL_cleanse(s_.data(), s_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

// Turns a secret store failure into an account error, so callers handle one family of errors. The
// noreturn mark lets secret() end its catch block here without returning a value.
[[noreturn]] void fail_keychain(const CoreError& e) {
  throw CoreError::account(CloudError::keychain(e.display()));
}

auto logger() { return log::target("ostrakon_core::account"); }

// An account failure as the component writes it, without the engine's
// "account: " prefix.
std::string account_text(const CoreError& e) {
  return e.account_error() ? e.account_error()->display() : e.display();
}

// The order the session is written and deleted in; "sync/email", which
// makes the device count as linked, sits in the middle, as callers expect.
constexpr const char* kSessionKeys[] = {kSecretEncKey, kSecretRefresh, kSecretAccess,
                                        kSecretEmail,  kSecretDevice,  kSecretServerUrl};

// The vault on the account server, through the session's access token.
class ServerVaultTransport final : public VaultTransport {
 public:
  // Keeps a plain reference to the service that owns it, so a shared pointer obtained from
  // transport() must not be used after the service is gone.
  explicit ServerVaultTransport(AccountService& service) : service_(service) {}

  std::optional<VaultResp> get_vault() override {
    return service_.with_access(
        [](const AccountClient& c, const std::string& token) { return c.get_vault(token); });
  }

  PutVaultResult put_vault(int64_t expected_version, std::string ciphertext_b64,
                           std::string nonce_b64) override {
    // The strings are captured by reference and passed on without being moved, so the lambda still
    // has them intact if it is run more than once.
    return service_.with_access([&](const AccountClient& c, const std::string& token) {
      return c.put_vault(token, expected_version, ciphertext_b64, nonce_b64);
    });
  }

 private:
  AccountService& service_;
};

}  // namespace

// Tests the kind before the status, so a 401 counts only when it came as a server reply. An error
// with no account part gives false.
bool is_unauthorized(const CoreError& e) {
  const auto& a = e.account_error();
  return a && a->kind() == CloudError::Kind::Server && a->status() == 401;
}

// The default transport receives *this before construction has finished; that works because its
// constructor only stores the reference and calls nothing on it.
AccountService::AccountService(std::shared_ptr<SecretStore> secrets, KdfParams kdf_params)
    : secrets_(std::move(secrets)),
      transport_(std::make_shared<ServerVaultTransport>(*this)),
      kdf_params_(kdf_params) {}

// Builds a new client for each call, so a changed address or changed options apply from the next
// operation on. The options are read under their lock because set_client_options may replace them
// from another thread.
AccountClient AccountService::client() const {
  auto base = base_url();
  if (!base) throw CoreError::account(CloudError::not_configured());
  std::lock_guard lk(options_mutex_);
  return AccountClient(*base, client_options_);
}

void AccountService::set_client_options(ClientOptions options) {
  std::lock_guard lk(options_mutex_);
  client_options_ = std::move(options);
}

DeviceInfo AccountService::device_for(DeviceInfo device) const {
  // An id given by the caller wins; otherwise the one saved by an earlier sign-in is sent again.
  // With neither, the field stays empty and store_session saves the id found in the server's
  // reply.
  if (!device.device_id) device.device_id = secret(kSecretDevice);
  return device;
}

// The email is written after the key and both tokens because status() takes its presence as the
// sign of a linked device: on a device with no earlier session, a failure in the first three
// writes leaves it unlinked. The key is cached last, once every write has succeeded.
void AccountService::store_session(const std::string& email, const std::string& server_url,
                                   const LoginResp& reply, const crypto::SecretBytes& key) {
  std::string encoded = text::base64_encode(key.view());
  WipeOnExit wipe(encoded);
  set_secret(kSecretEncKey, encoded);
  set_secret(kSecretRefresh, reply.refresh_token);
  set_secret(kSecretAccess, reply.access_token);
  set_secret(kSecretEmail, email);
  set_secret(kSecretDevice, reply.device_id);
  set_secret(kSecretServerUrl, server_url);
  cache_key(key.clone());
}

void AccountService::clear_session() {
  for (const char* key : kSessionKeys) {
    try {
      secrets_->remove(key);
    } catch (const CoreError& e) {
      fail_keychain(e);
    }
  }
  forget_cached_key();
}

// Exchanges the saved refresh token for a new access token and saves it. Only a 401 clears the
// session; other failures, such as an unreachable server, are rethrown with the session kept, so a
// later call can try again.
std::string AccountService::refresh_access(const AccountClient& client) {
  auto refresh = secret(kSecretRefresh);
  if (!refresh) throw CoreError::account(CloudError::not_linked());
  std::string token;
  try {
    token = client.refresh(*refresh).access_token;
  } catch (const CoreError& e) {
    if (!is_unauthorized(e)) throw;
    // The server ended the session: this device is signed out.
    clear_session();
    throw CoreError::account(CloudError::not_linked());
  }
  set_secret(kSecretAccess, token);
  return token;
}

void AccountService::login(const std::string& email, const std::string& password,
                           const DeviceInfo& device) {
  const AccountClient c = client();
  const auto pre = c.prelogin(email);
  // The server's parameters are checked against our floors and ceilings
  // here, before the password's hash is sent anywhere.
  const auto auth_hash = compute_auth_hash(password, pre.kdf_salt, pre.kdf_params);
  const auto dev = device_for(device);
  const auto reply = c.login(email, auth_hash, dev);
  // Unwrapping uses the salt and parameters of the login reply, not those from prelogin. It runs
  // before store_session, so a key that can't be unwrapped leaves the saved session as it was.
  const auto key = unlock_with_password(password, reply.kdf_salt, reply.kdf_params,
                                        reply.wrapped_enc_key_master);
  store_session(email, c.base(), reply, key);
}

// Makes no server call unless the device is linked and an address is configured. The subscription
// and vault lookups are caught separately, so one failing leaves its own field unset and the other
// still runs; a secret store failure while reading the email is thrown.
AccountStatus AccountService::status() {
  AccountStatus vm;
  vm.email = secret(kSecretEmail);
  vm.configured = is_configured();
  vm.linked = vm.email.has_value();
  if (!vm.linked || !vm.configured) return vm;
  try {
    vm.subscription = subscription();
  } catch (const CoreError& e) {
    logger()->debug("sync: статус подписки недоступен: {}", account_text(e));
  }
  try {
    auto meta = with_access(
        [](const AccountClient& c, const std::string& token) { return c.vault_meta(token); });
    if (meta) vm.last_sync_at = meta->updated_at;
  } catch (const CoreError& e) {
    logger()->debug("sync: метаданные vault недоступны: {}", account_text(e));
  }
  return vm;
}

// The client and token are fetched before clear_session because it removes both the saved address
// and the token. A failed server call is only logged, so signing out works offline.
void AccountService::logout() {
  std::optional<AccountClient> c;
  std::optional<std::string> token;
  try {
    c = client();
  } catch (const CoreError&) {
    // Not configured: nothing to tell, the local session still goes.
  }
  try {
    token = secret(kSecretAccess);
  } catch (const CoreError&) {
    // An unreadable token is no token to revoke.
  }
  if (c && token) {
    try {
      c->logout(*token);
    } catch (const CoreError& e) {
      logger()->warn("sync: logout на сервере не удался, выходим локально: {}", account_text(e));
    }
  }
  clear_session();
}

void AccountService::delete_account(const std::string& email, const std::string& password) {
  const AccountClient c = client();
  const auto pre = c.prelogin(email);
  const auto auth_hash = compute_auth_hash(password, pre.kdf_salt, pre.kdf_params);
  // The local data goes only after the server has accepted the deletion; if the call throws, the
  // device stays linked and the user can try again.
  with_access([&](const AccountClient& ac, const std::string& token) {
    ac.delete_account(token, auth_hash);
  });
  forget_local();
}

void AccountService::change_password(const std::string& email, const std::string& current_password,
                                     const std::string& new_password, const DeviceInfo& device) {
  // Signing in first proves the current password and leaves the key in the cache, where enc_key()
  // finds it. The same key is then wrapped under the new password, so an existing vault stays
  // readable without being encrypted again.
  login(email, current_password, device);
  const auto key = enc_key();
  const auto material = rewrap_for_new_password_with(key.view(), new_password, kdf_params_);
  with_access([&](const AccountClient& c, const std::string& token) {
    c.change_password(token, material);
  });
}

LinkResult AccountService::link(const std::string& email, const std::string& password,
                                const std::string& currency, const DeviceInfo& device) {
  const AccountClient c = client();
  auto reg = build_registration_with(password, kdf_params_);
  c.register_account(email, currency, reg.material);
  // From here the account exists and its recovery code is the only one it
  // will ever have: whatever fails next, the code goes back to the user.
  LinkResult out{std::move(reg.recovery_code), std::nullopt};
  try {
    const auto dev = device_for(device);
    // Signs in with the hash just registered, so no prelogin is needed, and the key needs no
    // unwrapping because it was generated here. A failure in this block is reported in
    // sign_in_error beside the recovery code instead of being thrown.
    const auto reply = c.login(email, reg.material.auth_hash, dev);
    store_session(email, c.base(), reply, reg.enc_key);
  } catch (const CoreError& e) {
    logger()->warn("sync: аккаунт создан, но войти не удалось: {}", e.what());
    out.sign_in_error = e.what();
  }
  // The session holds its own clone by now, or sign-in failed and the key isn't needed here any
  // more.
  reg.enc_key.wipe();
  return out;
}

void AccountService::recover(const std::string& email, const std::string& recovery_code,
                             const std::string& new_password) {
  const AccountClient c = client();
  const auto init = c.recover_init(email);
  const auto recovery_auth_hash = compute_recovery_auth_hash(recovery_code, init.recovery_salt);
  // A wrong code fails here, before the server is asked to change anything.
  const auto key = cloud::recover(recovery_code, init.recovery_salt, init.wrapped_enc_key_recovery);
  const auto material = rewrap_for_new_password_with(key.view(), new_password, kdf_params_);
  const auto reply = c.recover_complete(email, recovery_auth_hash, material);
  store_session(email, c.base(), reply, key);
}

std::vector<DeviceResp> AccountService::devices() {
  return with_access(
      [](const AccountClient& c, const std::string& token) { return c.list_devices(token); });
}

void AccountService::revoke_device(const std::string& device_id) {
  with_access(
      [&](const AccountClient& c, const std::string& token) { c.revoke_device(token, device_id); });
}

SubscriptionResp AccountService::subscription() {
  return with_access(
      [](const AccountClient& c, const std::string& token) { return c.get_subscription(token); });
}

SubscriptionResp AccountService::cancel_subscription() {
  return with_access([](const AccountClient& c, const std::string& token) {
    return c.cancel_subscription(token);
  });
}

SubscriptionResp AccountService::resume_subscription() {
  return with_access([](const AccountClient& c, const std::string& token) {
    return c.resume_subscription(token);
  });
}

// A missing, empty or blank value clears the start-up address. An address saved with a session
// still takes precedence, see base_url().
void AccountService::set_base_url(const std::optional<std::string>& url) {
  std::optional<std::string> next;
  if (url && !text::trim_white_space(*url).empty()) next = *url;
  std::lock_guard lk(url_mutex_);
  configured_url_ = std::move(next);
}

std::optional<std::string> AccountService::configured_url() const {
  std::lock_guard lk(url_mutex_);
  return configured_url_;
}

// The address saved at sign-in comes first, so a linked device keeps talking to the server that
// holds its account even when the start-up address changes. The start-up one serves when none is
// saved, the saved one is blank or it can't be read.
std::optional<std::string> AccountService::base_url() const {
  try {
    auto stored = secrets_->get(kSecretServerUrl);
    if (stored && !text::trim_white_space(*stored).empty()) return stored;
  } catch (const CoreError&) {
    // An unreadable keychain entry must not hide the start-up address.
  }
  return configured_url();
}

std::optional<std::string> AccountService::secret(const std::string& key) const {
  try {
    return secrets_->get(key);
  } catch (const CoreError& e) {
    fail_keychain(e);
  }
}

void AccountService::set_secret(const std::string& key, const std::string& value) const {
  try {
    secrets_->set(key, value);
  } catch (const CoreError& e) {
    fail_keychain(e);
  }
}

// Returns a clone each time, so a caller's copy stays valid when the cache is replaced or
// forgotten. The lock is released before the secret store is read; two threads that both miss the
// cache just decode the same key twice.
crypto::SecretBytes AccountService::enc_key() {
  {
    std::lock_guard lk(key_mutex_);
    if (key_cache_) return key_cache_->clone();
  }
  auto stored = secret(kSecretEncKey);
  if (!stored) throw CoreError::account(CloudError::not_linked());
  WipeOnExit wipe_stored(*stored);
  std::string decoded;
  WipeOnExit wipe_decoded(decoded);
  try {
    decoded = text::base64_decode(*stored);
  } catch (const text::Base64Error&) {
    throw CoreError::account(CloudError::format("enc_key: невалидный base64"));
  }
  // Valid base64 can still hold the wrong amount of data: a value that decodes to 31 bytes is
  // refused here and never reaches the cache.
  if (decoded.size() != crypto::kKeyLen) {
    throw CoreError::account(CloudError::format("enc_key: ожидалось 32 байта"));
  }
  crypto::SecretBytes key(decoded);
  cache_key(key.clone());
  return key;
}

void AccountService::cache_key(crypto::SecretBytes key) {
  std::lock_guard lk(key_mutex_);
  // Assigning over the old key moves into it, which wipes what it held.
  key_cache_ = std::move(key);
}

void AccountService::forget_cached_key() {
  std::lock_guard lk(key_mutex_);
  key_cache_.reset();
}

// Null puts the server transport back.
void AccountService::set_vault_transport(std::shared_ptr<VaultTransport> transport) {
  if (!transport) transport = std::make_shared<ServerVaultTransport>(*this);
  std::lock_guard lk(transport_mutex_);
  transport_ = std::move(transport);
}

// Hands out a shared pointer so the slow vault call runs outside the lock, and a transport
// replaced meanwhile lives until that call ends.
std::shared_ptr<VaultTransport> AccountService::transport() const {
  std::lock_guard lk(transport_mutex_);
  return transport_;
}

// The key is fetched first, so a device that isn't linked fails before the transport is used.
// Empty means there is no vault yet; otherwise the version returned is the one to pass to
// push_vault as expected.
std::optional<VaultBlob> AccountService::pull_vault() {
  const auto key = enc_key();
  auto resp = transport()->get_vault();
  if (!resp) return std::nullopt;
  return VaultBlob{open_blob(key.view(), *resp), resp->version};
}

VaultPush AccountService::push_vault(std::string_view plaintext, int64_t expected_version) {
  const auto key = enc_key();
  // A new nonce is drawn for every push because the key stays the same from one push to the next.
  const auto blob = crypto::encrypt_vault(key.view(), plaintext, crypto::generate_nonce());
  auto pieces = split_blob(blob);
  auto result = transport()->put_vault(expected_version, std::move(pieces.ciphertext),
                                       std::move(pieces.nonce));
  if (const auto* saved = result.as_saved()) return {VaultPush::Saved{saved->version}};
  // A result that isn't saved is a conflict carrying the server's current vault. For example, a
  // push expecting version 7 while the server holds 9 returns the decrypted contents of 9 with
  // that number, so the caller can merge and push again expecting 9.
  const auto& current = result.as_conflict()->current;
  return {VaultPush::Conflict{open_blob(key.view(), current), current.version}};
}

}  // namespace ostrakon::cloud
