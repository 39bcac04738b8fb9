/*
 * Builds the OpenSSL client contexts for the three kinds of trust and computes the digests that
 * pins are compared with. Each configuration starts from new_client_ctx, gets its own verification
 * set-up and is handed to a TlsConfig, which frees the context; Stream::start_tls then makes
 * connections from it. Ordinary trust fills the context's store from roots parsed once per process
 * plus the mutex-guarded test anchors. Pinned and capture trust replace OpenSSL's chain check with
 * a callback, and a pin refusal reaches the stream through the VerifyNote attached to the
 * connection.
 */
#include "net/tls_config.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "error/core_error.h"
#include "net/builtin_roots.h"
#include "net/io_error.h"
#include "net/tls_internal.h"
#include "net/tls_stream.h"
#include "text/unicode.h"

namespace ostrakon::net {

// TlsConfig's constructor is private and this struct is its friend. std::make_shared could not
// reach that constructor, hence the plain new.
struct TlsConfigAccess {
  static TlsConfigPtr make(SSL_CTX* ctx, TlsConfig::Trust trust) {
    return TlsConfigPtr(new TlsConfig(ctx, trust));
  }
};

namespace detail {

// Writer and reader of the note must use the same index, so it is allocated once, on first use;
// the static makes that thread-safe. No free callback is registered, so whoever attaches a note
// must also delete it.
int verify_note_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Goes from the store context to its SSL and from there to the note. Null when the check runs
// outside a connection or no note was attached, so callers must test the result.
VerifyNote* note_of(X509_STORE_CTX* store_ctx) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  return ssl ? static_cast<VerifyNote*>(SSL_get_ex_data(ssl, verify_note_index())) : nullptr;
}

// Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is copied and then
// released with OPENSSL_free. A certificate that cannot be encoded gives an empty string.
std::string der_of(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace detail

namespace {

// A capture connection is bounded like every other connection attempt.
constexpr auto kCaptureConnectTimeout = std::chrono::seconds(20);

std::mutex g_test_anchor_mu;
// PEM texts, guarded by the mutex above and parsed anew for each ordinary configuration.
std::vector<std::string> g_test_anchors;

std::vector<uint8_t> sha256(std::string_view bytes) {
  std::vector<uint8_t> md(32);
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
  md.resize(len);
  return md;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A fresh client context: TLS 1.2 at least, no client certificate.
SSL_CTX* new_client_ctx() {
  ensure_default_crypto_provider();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) throw CoreError::invalid_argument("tls: cannot create context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  return ctx;
}

// Every certificate of a PEM text, appended to `out`.
void read_pem_certs(BIO* bio, std::vector<X509*>& out) {
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(cert);
  ERR_clear_error();  // the end of the text reads as an error
}

// The memory BIO reads pem in place, so the text must stay alive during the call; the parsed
// certificates do not refer to it. The caller owns what is appended to out.
void read_pem_text(std::string_view pem, std::vector<X509*>& out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  read_pem_certs(bio, out);
  BIO_free(bio);
}

// The system bundle and the built-in roots, parsed once per process: parsing
// some 280 certificates costs far more than a handshake, and every
// connection with ordinary trust needs them. Each configuration still gets
// a store of its own.
struct Anchors {
  Anchors() {
    if (BIO* bio = BIO_new_file(kSystemCaBundle, "r")) {
      read_pem_certs(bio, certs);
      BIO_free(bio);
    } else {
      spdlog::warn("native cert load: cannot read {}", kSystemCaBundle);
      ERR_clear_error();
    }
    for (std::string_view pem : builtin_root_pems()) read_pem_text(pem, certs);
  }
  // Drops only the references held here; a store that was given a certificate holds its own.
  ~Anchors() {
    for (X509* c : certs) X509_free(c);
  }
  Anchors(const Anchors&) = delete;
  Anchors& operator=(const Anchors&) = delete;
  std::vector<X509*> certs;
};

// The list is built on the first call and not changed afterwards, so threads can read it without a
// lock. The certificates stay owned by the static object; callers must not free them.
const std::vector<X509*>& standard_anchors() {
  ensure_default_crypto_provider();  // before us, so OpenSSL's clean-up runs after ours
  static const Anchors anchors;
  return anchors.certs;
}

// Runs inside the handshake in place of the whole chain check: 1 accepts, 0 refuses, and a missing
// leaf is refused too. The note lets start_tls say "certificate fingerprint mismatch" where the
// error code set here would give only a general text.
int pinned_verify(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* verifier = static_cast<const PinnedVerifier*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  if (leaf && verifier->accepts(detail::der_of(leaf))) return 1;
  if (auto* note = detail::note_of(store_ctx)) note->pin_mismatch = true;
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Accepts any certificate and records the leaf's digest. Reachable only
// through capture_leaf_fingerprint: a connection under it proves nothing.
class FingerprintCaptureVerifier {
 public:
  // arg is the verifier on the stack of capture_leaf_fingerprint, so it must outlive each
  // handshake made with that context.
  static int callback(X509_STORE_CTX* store_ctx, void* arg) {
    auto* self = static_cast<FingerprintCaptureVerifier*>(arg);
    if (X509* leaf = X509_STORE_CTX_get0_cert(store_ctx)) {
      std::lock_guard lock(self->mu_);
      self->fingerprint_ = sha256_hex(detail::der_of(leaf));
    }
    return 1;
  }
  std::optional<std::string> fingerprint() {
    std::lock_guard lock(mu_);
    return fingerprint_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> fingerprint_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The context is reference counted and each SSL made from it holds a reference, so a connection
// still open keeps it alive past this call.
TlsConfig::~TlsConfig() { SSL_CTX_free(ctx_); }

bool PinnedVerifier::accepts(std::string_view leaf_der) const {
  auto digest = sha256(leaf_der);
  // Sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both sides.
  return digest.size() == expected.size() &&
         CRYPTO_memcmp(digest.data(), expected.data(), expected.size()) == 0;
}

void ensure_default_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

std::optional<std::string> server_name_error(const std::string& host) {
  // Literals are passed first: the colons of an IPv6 address would fail the character test below.
  if (is_ip_literal(host)) return std::nullopt;
  if (host.empty()) return "empty host name";
  if (host.size() > 253) return "host name too long";
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      if (label == 0 && i + 1 != host.size()) return "empty label in host name";
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return "invalid dns name";
    // label counts the characters since the last dot: 63 pass, the 64th is refused.
    if (++label > 63) return "label too long in host name";
  }
  return std::nullopt;
}

std::array<uint8_t, 32> parse_pin(std::string_view pin) {
  std::string_view t = text::trim_white_space(pin);
  // An even length also keeps t[i + 1] in range in the loop below.
  if (t.size() % 2 != 0) {
    throw CoreError::invalid_argument("pinned cert sha256: odd-length hex (" +
                                      std::to_string(t.size()) + " chars)");
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < t.size(); i += 2) {
    int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
    if (hi < 0 || lo < 0) {
      throw CoreError::invalid_argument(
          "pinned cert sha256: bad hex: invalid digit found in string");
    }
    // The first digit is the high half: "3F" gives 3 << 4 | 15 = 63.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // Reached only with valid hex; 62 digits, for example, give 31 bytes and are refused.
  if (bytes.size() != 32) {
    throw CoreError::invalid_argument("pinned cert sha256: expected 32 bytes (SHA256), got " +
                                      std::to_string(bytes.size()));
  }
  std::array<uint8_t, 32> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TlsConfigPtr client_config() {
  SSL_CTX* ctx = new_client_ctx();
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  std::vector<X509*> extra;
  {
    std::lock_guard lock(g_test_anchor_mu);
    for (const auto& pem : g_test_anchors) read_pem_text(pem, extra);
  }
  // X509_STORE_add_cert takes a reference of its own, so the shared roots stay with their owner,
  // while the extra ones parsed for this call are freed right after adding.
  for (X509* cert : standard_anchors()) X509_STORE_add_cert(store, cert);
  for (X509* cert : extra) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  ERR_clear_error();  // duplicates are reported, and harmless
  // Counts what the store really holds, not what was offered to it. No TlsConfig owns the context
  // yet, so it is freed by hand before the throw.
  if (sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) == 0) {
    SSL_CTX_free(ctx);
    throw CoreError::invalid_argument("no root certificates");
  }
  // With no callback OpenSSL's own verdict on the chain stands. The host name is not known here;
  // start_tls sets it for each connection.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return TlsConfigAccess::make(ctx, TlsConfig::Trust::Ordinary);
}

namespace {

// The pinned configuration owns its verifier; the context's callback points
// at it.
struct PinnedHolder {
  PinnedVerifier verifier;
};

}  // namespace

TlsConfigPtr client_config_pinned(std::string_view pin) {
  // Parsed before the context exists, so a bad pin throws with nothing to free.
  auto expected = parse_pin(pin);
  SSL_CTX* ctx = new_client_ctx();
  // The verifier lives as long as the context: stored as ex_data freed with it.
  static const int holder_index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        // OpenSSL runs this for other contexts too once the index exists; they have no holder, and
        // deleting null does nothing.
        delete static_cast<PinnedHolder*>(ptr);
      });
  auto* holder = new PinnedHolder{PinnedVerifier{expected}};
  SSL_CTX_set_ex_data(ctx, holder_index, holder);
  // VERIFY_PEER is what makes OpenSSL honour the callback's refusal; under
  // VERIFY_NONE the handshake would go on and the pin would be bypassed.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, pinned_verify, &holder->verifier);
  return TlsConfigAccess::make(ctx, TlsConfig::Trust::Pinned);
}

std::string capture_leaf_fingerprint(const std::string& host, uint16_t port) {
  ensure_default_crypto_provider();
  // Declared before config, and so destroyed after it: the context keeps a bare pointer to this
  // object.
  FingerprintCaptureVerifier verifier;
  SSL_CTX* ctx = new_client_ctx();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &FingerprintCaptureVerifier::callback, &verifier);
  TlsConfigPtr config = TlsConfigAccess::make(ctx, TlsConfig::Trust::Capture);
  auto fail = [&](Origin origin, std::string text) {
    auto e = CoreError::invalid_argument(std::move(text));
    e.with_origin(origin).with_target(host);
    return e;
  };
  // Checked before connecting, so an unusable name causes no network traffic.
  if (auto reason = server_name_error(host)) {
    throw fail(Origin::none, "invalid hostname " + host + ": " + *reason);
  }
  const std::string where = host + ":" + std::to_string(port);
  Fd fd;
  try {
    fd = connect_tcp(host, port, kCaptureConnectTimeout);
  } catch (const NetError& e) {
    if (e.kind() == NetError::Kind::Timeout) {
      throw fail(Origin::timeout, "io: connect timeout to " + where);
    }
    throw fail(Origin::network, "io: connect " + where + ": " + e.what());
  }
  {
    Stream stream(std::move(fd));
    try {
      // No limit of its own beyond the stream's inactivity limit.
      stream.start_tls(config, host, Deadline::max());
    } catch (const NetError& e) {
      throw fail(origin_of(e), "tls: handshake with " + where + ": " + e.what());
    }
  }  // closed at once; nothing is written over it
  // Empty when the handshake finished without the callback seeing a leaf certificate.
  auto fp = verifier.fingerprint();
  if (!fp) throw fail(Origin::protocol, "tls: fingerprint not captured");
  return *fp;
}

void add_test_trust_anchor(std::string pem) {
  std::lock_guard lock(g_test_anchor_mu);
  g_test_anchors.push_back(std::move(pem));
}

void clear_test_trust_anchors() {
  // Configurations already built are not affected: their stores hold the anchors they were given.
  std::lock_guard lock(g_test_anchor_mu);
  g_test_anchors.clear();
}

}  // namespace ostrakon::net
