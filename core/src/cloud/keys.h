// The account's key scheme: the password-derived auth hash and key-encryption
// key, the recovery code's keys, and the data key wrapped under both. The
// server stores what these make; it never sees the password, the data key or
// the recovery code. Stateless; failures throw CoreError of the account kind.
#pragma once

#include <string>
#include <string_view>

#include "cloud/crypto.h"
#include "json/strict.h"

namespace ostrakon::cloud {

using crypto::KdfParams;
using crypto::SecretBytes;

// A new account's material, every value but the parameters in base64.
struct RegistrationMaterial {
  std::string kdf_salt;
  KdfParams kdf_params;
  std::string auth_hash;
  std::string wrapped_enc_key_master;
  std::string recovery_salt;
  std::string wrapped_enc_key_recovery;
  std::string recovery_auth_hash;

  friend bool operator==(const RegistrationMaterial&, const RegistrationMaterial&) = default;
};

// The seven keys "kdfSalt", "kdfParams", "authHash", "wrappedEncKeyMaster",
// "recoverySalt", "wrappedEncKeyRecovery", "recoveryAuthHash" in this order,
// appended to `body` (the registration request writes them on its own level).
void append_json(json::Ordered& body, const RegistrationMaterial& m);
json::Ordered to_json(const RegistrationMaterial& m);

// The password side after a password change or a recovery, base64 but the
// parameters. The recovery side is never touched by either.
struct RewrapMaterial {
  std::string kdf_salt;
  std::string auth_hash;
  std::string wrapped_enc_key_master;
  KdfParams kdf_params;

  friend bool operator==(const RewrapMaterial&, const RewrapMaterial&) = default;
};

// "newAuthHash", "newKdfSalt", "newKdfParams", "newWrappedEncKeyMaster" in
// this order, appended to `body` (the order both requests that carry it use).
void append_json(json::Ordered& body, const RewrapMaterial& m);

// What registration hands back: the material for the server, the recovery
// code to show once, and the new data key. The code and the key are wiped
// when released.
struct Registration {
  RegistrationMaterial material;
  SecretBytes recovery_code;
  SecretBytes enc_key;
};

// The floors for parameters a server sends us: below 7 MiB, or below half
// of our own default's memory × passes, an auth hash is cheap to brute-force
// (a downgraded prelogin could ask for 8 KiB and thousands of passes).
inline constexpr uint32_t kMinServerMemoryKib = 7168;
inline constexpr uint64_t kMinServerMemoryPasses = 32768;

// The base64 auth hash of a password under the server's salt and parameters.
// Refuses parameters under the floors above with Kdf.
std::string compute_auth_hash(std::string_view password, std::string_view kdf_salt_b64,
                              const KdfParams& params);
// The 32-byte data key unwrapped with the password; a wrong password gives
// Decrypt. Both base64 values are decoded before any derivation; parameters
// under the floors are refused with Kdf.
SecretBytes unlock_with_password(std::string_view password, std::string_view kdf_salt_b64,
                                 const KdfParams& params,
                                 std::string_view wrapped_enc_key_master_b64);
// Fresh salts, data key and recovery code, wrapped under both.
Registration build_registration_with(std::string_view password, const KdfParams& params);
std::string compute_recovery_auth_hash(std::string_view recovery_code,
                                       std::string_view recovery_salt_b64);
// The data key unwrapped with the recovery code (used exactly as given: case,
// dashes and blanks count); a wrong code gives Decrypt.
SecretBytes recover(std::string_view recovery_code, std::string_view recovery_salt_b64,
                    std::string_view wrapped_enc_key_recovery_b64);
// The data key wrapped under a new password with a fresh salt.
RewrapMaterial rewrap_for_new_password_with(std::string_view enc_key, std::string_view new_password,
                                            const KdfParams& params);

// The random draws of one registration. build_registration_with draws them;
// given here, the result is fully determined (the cross-checked vectors).
struct RegistrationDraws {
  std::string kdf_salt;
  std::string recovery_salt;
  SecretBytes enc_key;
  SecretBytes recovery_code;
  std::string master_nonce;
  std::string recovery_nonce;
};
Registration build_registration_from(std::string_view password, const KdfParams& params,
                                     RegistrationDraws draws);
RewrapMaterial rewrap_from(std::string_view enc_key, std::string_view new_password,
                           const KdfParams& params, std::string_view kdf_salt,
                           std::string_view nonce);

}  // namespace ostrakon::cloud
