/*
 * Wraps Argon2id, HKDF-SHA-256 and AES-256-GCM in functions that either return a complete result
 * or throw a CoreError. Passwords go through derive_master_key, which checks the costs and then
 * calls argon2id. Wrapped keys and vaults share aes_gcm_seal and aes_gcm_open; the functions on
 * top add only a length check or a label. Derived keys and opened plaintext come back in
 * SecretBytes, while salts, nonces and sealed blobs are plain strings. After an OpenSSL failure
 * the thread's error queue is emptied, so that a later failure is not reported with a stale entry.
 */
#include "cloud/crypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "error/cloud_error.h"
#include "error/core_error.h"

namespace ostrakon::cloud::crypto {
namespace {

[[noreturn]] void fail(CloudError e) { throw CoreError::account(std::move(e)); }

// Gives a refusal found by the checks here the same text as one returned by argon2_ctx itself.
[[noreturn]] void fail_kdf(int argon2_code) {
  fail(CloudError::kdf(argon2_error_message(argon2_code)));
}

// Argon2's own parameter limits, in the library's order and with its
// messages, checked before the library allocates anything.
void check_argon2_limits(const KdfParams& p) {
  if (p.m_cost < ARGON2_MIN_MEMORY) fail_kdf(ARGON2_MEMORY_TOO_LITTLE);
  // Each lane needs 8 KiB: with p_cost 4, m_cost 31 is refused and 32 passes. The product is taken
  // in 64 bits, since 8 * 2^29 would wrap to 0 in 32.
  if (uint64_t{p.m_cost} < 8ull * p.p_cost) fail_kdf(ARGON2_MEMORY_TOO_LITTLE);
  if (p.t_cost < ARGON2_MIN_TIME) fail_kdf(ARGON2_TIME_TOO_SMALL);
  if (p.p_cost < ARGON2_MIN_LANES) fail_kdf(ARGON2_LANES_TOO_FEW);
  if (p.p_cost > ARGON2_MAX_LANES) fail_kdf(ARGON2_LANES_TOO_MANY);
}

// OpenSSL's last error as text, for Kdf details; never holds input bytes.
std::string openssl_error() {
  // Takes one code from this thread's queue; the clear then drops whatever else is queued.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string random_text(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    ERR_clear_error();
    fail(CloudError::encrypt());
  }
  return out;
}

SecretBytes random_secret(size_t n) {
  SecretBytes out(n);
  // RAND_priv_bytes draws from a generator that OpenSSL keeps apart from the one behind
  // RAND_bytes, whose output is disclosed as salts and nonces.
  if (RAND_priv_bytes(out.data(), static_cast<int>(n)) != 1) {
    ERR_clear_error();
    fail(CloudError::encrypt());
  }
  return out;
}

// Frees the context on every exit, also when fail throws. The allocation can yield null, so ctx is
// tested before its first use.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }  // also cleanses the key schedule
};

// With expand-only mode `key` is already a pseudo-random key; with extract-and-expand it is raw
// input that HKDF first condenses using the salt.
SecretBytes run_hkdf(int mode, std::string_view key, std::string_view salt, std::string_view info,
                     size_t out_len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so the fetched one can be released at
  // once; freeing null does nothing.
  EVP_KDF_free(kdf);
  if (!ctx) fail(CloudError::kdf("HKDF: " + openssl_error()));
  // OpenSSL copies the parameters; an empty salt or info is simply left out
  // (HKDF treats a missing salt as zeros, which is what an empty salt means).
  OSSL_PARAM params[6];
  // Counts the entries filled so far. Digest, mode, key, salt, info and the end marker come to six
  // at most, so one more parameter needs a larger array.
  size_t n = 0;
  char digest[] = "SHA256";
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  // A zero-length key still needs a valid pointer.
  static char empty = 0;
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, key.empty() ? &empty : const_cast<char*>(key.data()), key.size());
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char*>(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  SecretBytes out(out_len);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) fail(CloudError::kdf("HKDF: " + openssl_error()));
  return out;
}

}  // namespace

// At least one byte is allocated, so data() is not null even for size 0, while size() still
// reports 0.
SecretBytes::SecretBytes(size_t size) : data_(new uint8_t[size > 0 ? size : 1]()), size_(size) {}

SecretBytes::SecretBytes(std::string_view bytes) : SecretBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  // The moved-from pointer is null by now; a size left behind would make view() pair null with a
  // non-zero length.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old bytes must be zeroed before data_ is replaced, because unique_ptr would free them as
    // they are. The self check keeps a self-move from destroying the value.
    wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  // A compiler may drop a plain memset just before a free; OPENSSL_cleanse is not optimized away.
  // It needs size_, so the size is reset last.
  if (data_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  // Only the contents are compared in constant time, not the lengths. Two empty buffers are equal
  // without a call, since a default-constructed one has a null pointer.
  return a.size_ == b.size_ && (a.size_ == 0 || CRYPTO_memcmp(a.data(), b.data(), a.size_) == 0);
}

json::Ordered to_json(const KdfParams& p) {
  json::Ordered j = json::Ordered::object();
  j["mCost"] = p.m_cost;
  j["tCost"] = p.t_cost;
  j["pCost"] = p.p_cost;
  return j;
}

KdfParams kdf_params_from_json(const json::Value& v) {
  json::Record r(v, "KdfParams", {"mCost", "tCost", "pCost"});
  return {json::as_u32(r.required("mCost")), json::as_u32(r.required("tCost")),
          json::as_u32(r.required("pCost"))};
}

SecretBytes argon2id(std::string_view password, std::string_view salt, const KdfParams& params,
                     size_t out_len, std::string_view secret, std::string_view associated) {
  check_argon2_limits(params);
  // More threads than lanes do nothing; more than cores only contend.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  SecretBytes out(out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out_len);
  // Argon2 accepts a null pointer only together with length 0, which is how each empty input is
  // passed. The casts are there because the context's fields are not const.
  ctx.pwd =
      password.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = salt.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret =
      secret.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(secret.data()));
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = associated.empty() ? nullptr
                              : reinterpret_cast<uint8_t*>(const_cast<char*>(associated.data()));
  ctx.adlen = static_cast<uint32_t>(associated.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.p_cost;
  // With p_cost 4 on two cores, four lanes run on two threads. Lanes change the output, threads do
  // not, so only the threads may adapt to the machine.
  ctx.threads = std::min(params.p_cost, cores);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;  // never clear the caller's buffers
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    out.wipe();
    fail_kdf(rc);
  }
  return out;
}

SecretBytes derive_master_key(std::string_view password, std::string_view salt,
                              const KdfParams& params) {
  // Argon2's own limits first (their messages are the library's), then ours.
  check_argon2_limits(params);
  if (params.m_cost > kMaxMemoryKib) {
    fail(CloudError::kdf(
        fmt::format("Memory cost is above this client's limit of {} KiB", kMaxMemoryKib)));
  }
  if (params.p_cost > kMaxLanes) {
    fail(CloudError::kdf(fmt::format("Too many lanes for this client's limit of {}", kMaxLanes)));
  }
  // Bounds the running time, which grows with memory times passes. At 1048576 KiB, 3 passes give
  // exactly the limit of 3145728 and are allowed, 4 are refused; at 65536 KiB up to 48 pass. The
  // 64-bit product cannot overflow.
  if (uint64_t{params.m_cost} * params.t_cost > kMaxMemoryPasses) {
    fail(CloudError::kdf(fmt::format("Memory cost times passes is above this client's limit of {}",
                                     kMaxMemoryPasses)));
  }
  return argon2id(password, salt, params, kKeyLen);
}

SecretBytes hkdf_expand(std::string_view prk, std::string_view info, size_t out_len) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out_len);
}

SecretBytes hkdf(std::string_view salt, std::string_view ikm, std::string_view info,
                 size_t out_len) {
  // run_hkdf takes the key before the salt, the reverse of this signature. Both are string_views,
  // so a swap would compile and silently derive different keys.
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, out_len);
}

std::string generate_salt() { return random_text(kSaltLen); }

std::string generate_nonce() { return random_text(kNonceLen); }

SecretBytes generate_enc_key() { return random_secret(kKeyLen); }

SecretBytes generate_recovery_code() {
  static constexpr char kHex[] = "0123456789abcdef";
  SecretBytes raw = random_secret(16);
  // 16 bytes make 32 hex digits, and 7 dashes bring that to 39. The writes below are not
  // bounds-checked, so byte count, grouping and kRecoveryCodeLen have to change together.
  SecretBytes code(kRecoveryCodeLen);
  size_t at = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A dash precedes bytes 2, 4 and so on up to 14, so none stands first or last: bytes 3f a0 07
    // begin the code as "3fa0-07".
    if (i > 0 && i % 2 == 0) code.data()[at++] = '-';
    code.data()[at++] = static_cast<uint8_t>(kHex[raw.data()[i] >> 4]);
    code.data()[at++] = static_cast<uint8_t>(kHex[raw.data()[i] & 0x0f]);
  }
  return code;
}

// The caller must never repeat a nonce under the same key; GCM then loses both secrecy and
// authenticity.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view associated,
                         std::string_view plaintext) {
  // OpenSSL takes lengths as int, so longer inputs are refused before the casts below could mangle
  // them.
  if (key.size() != kKeyLen || nonce.size() != kNonceLen || plaintext.size() > INT_MAX ||
      associated.size() > INT_MAX) {
    fail(CloudError::encrypt());
  }
  // GCM adds no padding, so the final size is known up front: a 32-byte key gives 12 + 32 + 16 =
  // 60 bytes.
  std::string out(kNonceLen + plaintext.size() + kTagLen, '\0');
  std::memcpy(out.data(), nonce.data(), kNonceLen);
  auto* body = reinterpret_cast<unsigned char*>(out.data() + kNonceLen);
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx &&
            EVP_EncryptInit_ex2(c.ctx, EVP_aes_256_gcm(), bytes(key), bytes(nonce), nullptr) == 1;
  if (ok && !associated.empty()) {
    // A null output pointer marks the input as associated data, which is authenticated but not
    // encrypted. It has to be fed before any plaintext.
    ok = EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(associated),
                           static_cast<int>(associated.size())) == 1;
  }
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(c.ctx, body, &len, bytes(plaintext),
                           static_cast<int>(plaintext.size())) == 1;
  }
  // The tag exists only after the final call, which writes no bytes of its own in GCM; the tag
  // then fills the last 16 bytes of out.
  ok = ok && EVP_EncryptFinal_ex(c.ctx, body + plaintext.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, body + plaintext.size()) == 1;
  if (!ok) {
    ERR_clear_error();
    fail(CloudError::encrypt());
  }
  return out;
}

SecretBytes aes_gcm_open(std::string_view key, std::string_view blob, std::string_view associated) {
  // Also keeps the subtractions below from wrapping. A blob of exactly 28 bytes passes: its
  // plaintext is empty, but its tag is still verified.
  if (blob.size() < kNonceLen + kTagLen) {
    fail(CloudError::format("vault-блоб слишком короткий"));
  }
  if (key.size() != kKeyLen || blob.size() > INT_MAX || associated.size() > INT_MAX) {
    fail(CloudError::decrypt());
  }
  std::string_view nonce = blob.substr(0, kNonceLen);
  std::string_view body = blob.substr(kNonceLen, blob.size() - kNonceLen - kTagLen);
  std::string tag(blob.substr(blob.size() - kTagLen));
  SecretBytes out(body.size());
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx &&
            EVP_DecryptInit_ex2(c.ctx, EVP_aes_256_gcm(), bytes(key), bytes(nonce), nullptr) == 1;
  if (ok && !associated.empty()) {
    ok = EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(associated),
                           static_cast<int>(associated.size())) == 1;
  }
  if (ok && !body.empty()) {
    // From here until the final call succeeds, out holds unauthenticated plaintext that must not
    // reach a caller.
    ok =
        EVP_DecryptUpdate(c.ctx, out.data(), &len, bytes(body), static_cast<int>(body.size())) == 1;
  }
  // The expected tag has to be set before the final call, which compares it. A wrong key, an
  // altered byte and different associated data all end in the same Decrypt error.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(c.ctx, out.data() + body.size(), &len) == 1;
  if (!ok) {
    ERR_clear_error();
    out.wipe();
    fail(CloudError::decrypt());
  }
  return out;
}

std::string wrap_key_blob(std::string_view kek, std::string_view key, std::string_view nonce,
                          std::string_view associated) {
  // aes_gcm_seal takes plaintext of other lengths too; this check is what makes the result the 60
  // bytes that unwrap_key_blob insists on.
  if (key.size() != kKeyLen) fail(CloudError::encrypt());
  return aes_gcm_seal(kek, nonce, associated, key);
}

SecretBytes unwrap_key_blob(std::string_view kek, std::string_view blob,
                            std::string_view associated) {
  if (blob.size() != kWrappedLen) {
    fail(CloudError::format(fmt::format("ожидались 60 байт обёртки, получено {}", blob.size())));
  }
  return aes_gcm_open(kek, blob, associated);
}

std::string encrypt_vault(std::string_view enc_key, std::string_view plaintext,
                          std::string_view nonce) {
  // The label is authenticated with the blob, so decrypt_vault must pass the same one, and a
  // wrapped key does not open as a vault even under the same key.
  return aes_gcm_seal(enc_key, nonce, label::kVault, plaintext);
}

SecretBytes decrypt_vault(std::string_view enc_key, std::string_view blob) {
  return aes_gcm_open(enc_key, blob, label::kVault);
}

}  // namespace ostrakon::cloud::crypto
