/*
 * Holds the state of a cloud session and carries the settings vault between plaintext and the
 * transport. Pulls and pushes both start at enc_key(), which answers from the cache or decodes the
 * stored key and fills the cache, and then send through whichever transport is current. The
 * address, the cached key and the transport each have their own mutex, so no method takes two
 * locks at once. Store errors met by secret() and set_secret() come out as account errors, while
 * base_url() swallows them.
 */
#include "account/account_service.h"

#include <openssl/crypto.h>

#include "account/error.h"
#include "error/core_error.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace ostrakon::account {
namespace {

// Overwrites a working copy of key material when it goes out of scope,
// whichever way that happens.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  // The size is read here, not at construction, so a string filled after the guard was made is
  // still wiped in full.
  ~WipeOnExit() { OPENSSL_cleanse(s_.data(), s_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  // The string must outlive the guard: declare it first, so that it is destroyed last.
  std::string& s_;
};

[[noreturn]] void fail_keychain(const CoreError& e) {
  throw CoreError::account(AccountError::keychain(e.display()));
}

}  // namespace

AccountService::AccountService(std::shared_ptr<SecretStore> secrets, KdfParams kdf_params)
    : secrets_(std::move(secrets)),
      transport_(std::make_shared<UnconfiguredVaultTransport>()),
      kdf_params_(kdf_params) {}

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

std::optional<std::string> AccountService::base_url() const {
  try {
    // An absent entry and a blank one both fall through to the start-up address.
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

crypto::SecretBytes AccountService::enc_key() {
  {
    std::lock_guard lk(key_mutex_);
    // The caller gets its own copy, which stays usable after forget_cached_key() drops the cached
    // one. The lock ends with this block, so two callers that miss together both read the store.
    if (key_cache_) return key_cache_->clone();
  }
  auto stored = secret(kSecretEncKey);
  if (!stored) throw CoreError::account(AccountError::not_linked());
  WipeOnExit wipe_stored(*stored);
  std::string decoded;
  // Set up while `decoded` is still empty, so the key bytes are wiped even when the length check
  // below throws.
  WipeOnExit wipe_decoded(decoded);
  try {
    decoded = text::base64_decode(*stored);
  } catch (const text::Base64Error&) {
    throw CoreError::account(AccountError::format("enc_key: невалидный base64"));
  }
  // Checked before caching, because cache_key() stores whatever it is given.
  if (decoded.size() != crypto::kKeyLen) {
    throw CoreError::account(AccountError::format("enc_key: ожидалось 32 байта"));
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

void AccountService::set_vault_transport(std::shared_ptr<VaultTransport> transport) {
  // Together with the constructor this keeps `transport_` non-null, so callers of transport() need
  // no check.
  if (!transport) transport = std::make_shared<UnconfiguredVaultTransport>();
  std::lock_guard lk(transport_mutex_);
  transport_ = std::move(transport);
}

std::shared_ptr<VaultTransport> AccountService::transport() const {
  std::lock_guard lk(transport_mutex_);
  // The copied pointer keeps the transport alive through a request even if another one is set
  // meanwhile.
  return transport_;
}

std::optional<VaultBlob> AccountService::pull_vault() {
  const auto key = enc_key();
  auto resp = transport()->get_vault();
  if (!resp) return std::nullopt;
  return VaultBlob{open_blob(key.view(), *resp), resp->version};
}

VaultPush AccountService::push_vault(std::string_view plaintext, int64_t expected_version) {
  const auto key = enc_key();
  const auto blob = crypto::encrypt_vault(key.view(), plaintext, crypto::generate_nonce());
  auto pieces = split_blob(blob);
  auto result = transport()->put_vault(expected_version, std::move(pieces.ciphertext),
                                       std::move(pieces.nonce));
  if (const auto* saved = result.as_saved()) return {VaultPush::Saved{saved->version}};
  // A result that is not a save is read as a conflict. The same key opens the server's copy, and
  // if that fails the error is thrown and no Conflict is returned.
  const auto& current = result.as_conflict()->current;
  return {VaultPush::Conflict{open_blob(key.view(), current), current.version}};
}

}  // namespace ostrakon::account
