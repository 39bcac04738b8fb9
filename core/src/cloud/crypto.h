// The cloud account's cryptographic primitives: Argon2id (libargon2), HKDF
// with SHA-256 and AES-256-GCM (OpenSSL 3), random bytes, and the buffer that
// holds secrets. Stateless; every function may run on any thread.
// Failures throw CoreError of the account kind (Kdf, Encrypt, Decrypt, Format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/kdf_params.h"
#include "json/strict.h"

namespace ostrakon::cloud::crypto {

// Bytes that must not outlive their use: move-only, and overwritten with
// zeros (OPENSSL_cleanse) when destroyed, moved from or wiped.
class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes, to be filled in place.
  explicit SecretBytes(size_t size);
  // A copy of the given bytes; the caller still owns (and wipes) the source.
  explicit SecretBytes(std::string_view bytes);
  ~SecretBytes() { wipe(); }
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // An explicit second copy, wiped on its own.
  SecretBytes clone() const { return SecretBytes(view()); }
  // Zeroes and releases the bytes; the buffer is empty afterwards.
  void wipe() noexcept;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  // Constant-time comparison of equal-length contents.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// Sizes of the key material.
inline constexpr size_t kKeyLen = 32;
inline constexpr size_t kSaltLen = 16;
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kWrappedLen = kNonceLen + kKeyLen + kTagLen;  // 60
inline constexpr size_t kRecoveryCodeLen = 39;

// The purpose labels: HKDF info of each sub-key and AES-GCM associated data
// of each blob. WARNING: every device of an account must use exactly these
// bytes. Changing any one of them makes every existing account's keys,
// wrapped data keys and vaults unreadable: all users are locked out.
namespace label {
inline constexpr std::string_view kAuthHash = "ostrakon/auth/v1";
inline constexpr std::string_view kPasswordKek = "ostrakon/kek/pw1";
inline constexpr std::string_view kRecoveryKek = "ostrakon/kek/recov/1";
inline constexpr std::string_view kRecoveryAuth = "ostrakon/recovery-auth/v1";
inline constexpr std::string_view kPasswordWrap = "ostrakon/wrap/pw/1";
inline constexpr std::string_view kRecoveryWrap = "ostrakon/wrap/recovery-code";
inline constexpr std::string_view kVault = "ostrakon/vault/v1";
static_assert(kAuthHash.size() == 16 && kPasswordKek.size() == 16 && kRecoveryKek.size() == 20 &&
              kRecoveryAuth.size() == 25 && kPasswordWrap.size() == 18 &&
              kRecoveryWrap.size() == 27 && kVault.size() == 17);
}  // namespace label

// Argon2id cost parameters: memory in KiB, passes, lanes.
using cloud::KdfParams;

// {"mCost", "tCost", "pCost"} as integers, in this order.
json::Ordered to_json(const KdfParams& p);
// The object form (all three keys required, a repeated one refused, others
// skipped) or an array of exactly three integers; each must fit in 32 bits
// unsigned. Throws json::Error.
KdfParams kdf_params_from_json(const json::Value& v);

// What this client will spend on one derivation whatever a server asks:
// 1 GiB, 16 lanes, and 16 times the work of our own 64 MiB × 3 passes
// (about a second). A hostile server could otherwise make us allocate
// terabytes, start millions of threads or run for hours under the engine lock.
inline constexpr uint32_t kMaxMemoryKib = 1u << 20;
inline constexpr uint32_t kMaxLanes = 16;
inline constexpr uint64_t kMaxMemoryPasses = 16ull * 65536 * 3;

// Raw Argon2id, version 0x13, through argon2_ctx: lanes = p_cost, threads =
// min(p_cost, cores) (the output does not depend on the threads). Refuses
// parameters outside Argon2's own limits and any other refusal of the
// library with Kdf and the library's message. No ceilings here.
SecretBytes argon2id(std::string_view password, std::string_view salt, const KdfParams& params,
                     size_t out_len, std::string_view secret = {},
                     std::string_view associated = {});

// The 32-byte master key of a password: Argon2id within Argon2's limits and
// within our ceilings above (checked before anything is allocated).
SecretBytes derive_master_key(std::string_view password, std::string_view salt,
                              const KdfParams& params);

// HKDF-SHA-256 expand only, with `prk` as the pseudo-random key.
SecretBytes hkdf_expand(std::string_view prk, std::string_view info, size_t out_len);
// HKDF-SHA-256 extract and expand.
SecretBytes hkdf(std::string_view salt, std::string_view ikm, std::string_view info,
                 size_t out_len);

// Fresh random bytes. A generator that fails throws Encrypt: unfilled bytes
// never become a salt, nonce, key or code.
std::string generate_salt();     // 16 bytes
std::string generate_nonce();    // 12 bytes
SecretBytes generate_enc_key();  // 32 bytes, a new data key
// 16 random bytes as eight dash-separated groups of four lowercase hex digits.
SecretBytes generate_recovery_code();

// AES-256-GCM: nonce ‖ ciphertext ‖ tag. aes_gcm_seal refuses a key that is not 32
// bytes or a nonce that is not 12 with Encrypt; aes_gcm_open refuses a blob shorter
// than nonce and tag with Format ("vault-блоб слишком короткий") and a failed
// authentication with Decrypt.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view associated,
                         std::string_view plaintext);
SecretBytes aes_gcm_open(std::string_view key, std::string_view blob, std::string_view associated);

// A 32-byte key wrapped under a key-encryption key: the 60-byte blob.
std::string wrap_key_blob(std::string_view kek, std::string_view key, std::string_view nonce,
                          std::string_view associated);
// Format "ожидались 60 байт обёртки, получено N" for another length; Decrypt
// for a wrong key, label or altered byte.
SecretBytes unwrap_key_blob(std::string_view kek, std::string_view blob,
                            std::string_view associated);

// The settings vault's blob under the data key and the vault label.
std::string encrypt_vault(std::string_view enc_key, std::string_view plaintext,
                          std::string_view nonce);
SecretBytes decrypt_vault(std::string_view enc_key, std::string_view blob);

}  // namespace ostrakon::cloud::crypto
