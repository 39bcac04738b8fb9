/*
 * Derives an account's keys from its password or recovery code and uses them to wrap and unwrap
 * one random data key. The password path runs Argon2id once and expands the result into an auth
 * hash and a key-encryption key; the recovery path gets its pair from HKDF alone. Functions that
 * create material draw the random values and pass them to a deterministic `_from` variant, while
 * those that read stored values decode the base64 first. Salts, costs and labels must be the same
 * when wrapping and unwrapping, or the unwrap fails with Decrypt.
 */
#include "cloud/keys.h"

#include <fmt/format.h>

#include "error/cloud_error.h"
#include "error/core_error.h"
#include "text/base64.h"

namespace ostrakon::cloud {
namespace {

[[noreturn]] void fail(CloudError e) { throw CoreError::account(std::move(e)); }

// Turns the decoder's exception into a Format error that names the field but does not repeat its
// value.
std::string decode_field(std::string_view b64, std::string_view field) {
  try {
    return text::base64_decode(b64);
  } catch (const text::Base64Error&) {
    fail(CloudError::format(fmt::format("{}: невалидный base64", field)));
  }
}

std::string encode(const SecretBytes& s) { return text::base64_encode(s.view()); }

// Only parameters that came from a server pass through here; what we make
// ourselves uses the account service's own parameters.
void check_server_params(const KdfParams& p) {
  if (p.m_cost < kMinServerMemoryKib) {
    fail(CloudError::kdf(
        fmt::format("Memory cost is below this client's minimum of {} KiB", kMinServerMemoryKib)));
  }
  // Memory alone is not enough: at the minimum of 7168 KiB, 4 passes give 28672 and are refused, 5
  // give 35840 and pass. The 64-bit product cannot overflow.
  if (uint64_t{p.m_cost} * p.t_cost < kMinServerMemoryPasses) {
    fail(CloudError::kdf(fmt::format(
        "Memory cost times passes is below this client's minimum of {}", kMinServerMemoryPasses)));
  }
}

struct PasswordKeys {
  SecretBytes auth_hash;
  SecretBytes kek;
};

// The master key goes out of scope (and is wiped) as soon as both sub-keys
// exist, also when the second expansion throws.
PasswordKeys password_keys(std::string_view password, std::string_view salt,
                           const KdfParams& params) {
  SecretBytes master = crypto::derive_master_key(password, salt, params);
  PasswordKeys keys;
  // Both sub-keys come from one master and differ only by label. That separation lets the auth
  // hash go to the server without revealing the key-encryption key.
  keys.auth_hash = crypto::hkdf_expand(master.view(), crypto::label::kAuthHash, crypto::kKeyLen);
  keys.kek = crypto::hkdf_expand(master.view(), crypto::label::kPasswordKek, crypto::kKeyLen);
  return keys;
}

// No Argon2id here: a generated code carries 128 random bits, so guessing it is hopeless even with
// a fast hash. This and recovery_auth share code and salt and are kept apart by their labels.
SecretBytes recovery_kek(std::string_view code, std::string_view salt) {
  return crypto::hkdf(salt, code, crypto::label::kRecoveryKek, crypto::kKeyLen);
}

SecretBytes recovery_auth(std::string_view code, std::string_view salt) {
  return crypto::hkdf(salt, code, crypto::label::kRecoveryAuth, crypto::kKeyLen);
}

}  // namespace

void append_json(json::Ordered& body, const RegistrationMaterial& m) {
  body["kdfSalt"] = m.kdf_salt;
  body["kdfParams"] = crypto::to_json(m.kdf_params);
  body["authHash"] = m.auth_hash;
  body["wrappedEncKeyMaster"] = m.wrapped_enc_key_master;
  body["recoverySalt"] = m.recovery_salt;
  body["wrappedEncKeyRecovery"] = m.wrapped_enc_key_recovery;
  body["recoveryAuthHash"] = m.recovery_auth_hash;
}

json::Ordered to_json(const RegistrationMaterial& m) {
  json::Ordered j = json::Ordered::object();
  append_json(j, m);
  return j;
}

// Same fields as the registration's password side, but with "new" names and the auth hash first.
void append_json(json::Ordered& body, const RewrapMaterial& m) {
  body["newAuthHash"] = m.auth_hash;
  body["newKdfSalt"] = m.kdf_salt;
  body["newKdfParams"] = crypto::to_json(m.kdf_params);
  body["newWrappedEncKeyMaster"] = m.wrapped_enc_key_master;
}

std::string compute_auth_hash(std::string_view password, std::string_view kdf_salt_b64,
                              const KdfParams& params) {
  std::string salt = decode_field(kdf_salt_b64, "kdf_salt");
  check_server_params(params);
  // The key-encryption key is derived as well and wiped with the temporary at the end of this
  // statement.
  return encode(password_keys(password, salt, params).auth_hash);
}

SecretBytes unlock_with_password(std::string_view password, std::string_view kdf_salt_b64,
                                 const KdfParams& params,
                                 std::string_view wrapped_enc_key_master_b64) {
  std::string salt = decode_field(kdf_salt_b64, "kdf_salt");
  std::string wrapped = decode_field(wrapped_enc_key_master_b64, "wrapped_enc_key_master");
  // Floors are checked before the password is used, so weak costs never yield a hash of it. The
  // ceilings follow in derive_master_key.
  check_server_params(params);
  PasswordKeys keys = password_keys(password, salt, params);
  return crypto::unwrap_key_blob(keys.kek.view(), wrapped, crypto::label::kPasswordWrap);
}

Registration build_registration_from(std::string_view password, const KdfParams& params,
                                     RegistrationDraws draws) {
  PasswordKeys keys = password_keys(password, draws.kdf_salt, params);
  SecretBytes rkek = recovery_kek(draws.recovery_code.view(), draws.recovery_salt);
  SecretBytes rauth = recovery_auth(draws.recovery_code.view(), draws.recovery_salt);
  Registration r;
  r.material.kdf_salt = text::base64_encode(draws.kdf_salt);
  r.material.kdf_params = params;
  r.material.auth_hash = encode(keys.auth_hash);
  // The same data key is wrapped twice, here under the password and below under the recovery code,
  // so either one alone can recover it. Each wrap has its own nonce and label.
  r.material.wrapped_enc_key_master = text::base64_encode(crypto::wrap_key_blob(
      keys.kek.view(), draws.enc_key.view(), draws.master_nonce, crypto::label::kPasswordWrap));
  r.material.recovery_salt = text::base64_encode(draws.recovery_salt);
  r.material.wrapped_enc_key_recovery = text::base64_encode(crypto::wrap_key_blob(
      rkek.view(), draws.enc_key.view(), draws.recovery_nonce, crypto::label::kRecoveryWrap));
  r.material.recovery_auth_hash = encode(rauth);
  // The moves empty `draws`, so they must come after the last use of the code and the key above.
  r.recovery_code = std::move(draws.recovery_code);
  r.enc_key = std::move(draws.enc_key);
  return r;
}

Registration build_registration_with(std::string_view password, const KdfParams& params) {
  RegistrationDraws draws;
  draws.kdf_salt = crypto::generate_salt();
  draws.recovery_salt = crypto::generate_salt();
  draws.enc_key = crypto::generate_enc_key();
  draws.recovery_code = crypto::generate_recovery_code();
  draws.master_nonce = crypto::generate_nonce();
  draws.recovery_nonce = crypto::generate_nonce();
  // `draws` holds move-only secrets, so it is handed over rather than copied.
  return build_registration_from(password, params, std::move(draws));
}

std::string compute_recovery_auth_hash(std::string_view recovery_code,
                                       std::string_view recovery_salt_b64) {
  std::string salt = decode_field(recovery_salt_b64, "recovery_salt");
  return encode(recovery_auth(recovery_code, salt));
}

SecretBytes recover(std::string_view recovery_code, std::string_view recovery_salt_b64,
                    std::string_view wrapped_enc_key_recovery_b64) {
  std::string salt = decode_field(recovery_salt_b64, "recovery_salt");
  std::string wrapped = decode_field(wrapped_enc_key_recovery_b64, "wrapped_enc_key_recovery");
  // The code is not normalized, so it has to be the exact 39 characters that were generated,
  // dashes included.
  SecretBytes kek = recovery_kek(recovery_code, salt);
  return crypto::unwrap_key_blob(kek.view(), wrapped, crypto::label::kRecoveryWrap);
}

RewrapMaterial rewrap_from(std::string_view enc_key, std::string_view new_password,
                           const KdfParams& params, std::string_view kdf_salt,
                           std::string_view nonce) {
  // Only the wrapping changes. The data key stays the same, so existing vaults and the recovery
  // wrap remain readable. An enc_key that is not 32 bytes is refused by wrap_key_blob with
  // Encrypt.
  PasswordKeys keys = password_keys(new_password, kdf_salt, params);
  RewrapMaterial m;
  m.kdf_salt = text::base64_encode(kdf_salt);
  m.auth_hash = encode(keys.auth_hash);
  m.wrapped_enc_key_master = text::base64_encode(
      crypto::wrap_key_blob(keys.kek.view(), enc_key, nonce, crypto::label::kPasswordWrap));
  m.kdf_params = params;
  return m;
}

RewrapMaterial rewrap_for_new_password_with(std::string_view enc_key, std::string_view new_password,
                                            const KdfParams& params) {
  // A fresh salt gives a new key-encryption key even if the new password equals the old one.
  std::string salt = crypto::generate_salt();
  std::string nonce = crypto::generate_nonce();
  return rewrap_from(enc_key, new_password, params, salt, nonce);
}

}  // namespace ostrakon::cloud
