// Which server certificates a TLS connection trusts: ordinary trust (system
// bundle plus built-in roots, host name checked), one pinned leaf digest, or
// the throw-away capture of a server's digest for the user to confirm.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_ctx_st;

namespace ostrakon::net {

// Where Debian keeps the system's trusted roots.
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// A read-only client configuration, shared by the connections that use it.
class TlsConfig {
 public:
  enum class Trust { Ordinary, Pinned, Capture };
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  Trust trust() const { return trust_; }
  ssl_ctx_st* ctx() const { return ctx_; }

 private:
  friend struct TlsConfigAccess;
  TlsConfig(ssl_ctx_st* ctx, Trust trust) : ctx_(ctx), trust_(trust) {}
  ssl_ctx_st* ctx_;
  Trust trust_;
};
using TlsConfigPtr = std::shared_ptr<const TlsConfig>;

// Accepts exactly the leaf certificate whose SHA-256 equals `expected`,
// compared in constant time inside the handshake. The chain, the name and
// the dates are not looked at; the server must still prove it holds the
// pinned certificate's key, which the handshake signature check does.
struct PinnedVerifier {
  std::array<uint8_t, 32> expected{};
  bool accepts(std::string_view leaf_der) const;
};

// OpenSSL's provider set-up; idempotent and safe from any thread.
void ensure_default_crypto_provider();

// Ordinary trust: the system bundle read explicitly (a failure only logs
// "native cert load: …"), then the built-in roots, then any test anchors.
// Throws CoreError::invalid_argument("no root certificates") when empty.
TlsConfigPtr client_config();

// Trust only the leaf whose digest is `pin` (64 hex digits, surrounding white
// space allowed). Throws CoreError::invalid_argument with the pin texts.
TlsConfigPtr client_config_pinned(std::string_view pin);

// The 32 bytes of a pin text, or CoreError::invalid_argument
// ("pinned cert sha256: …").
std::array<uint8_t, 32> parse_pin(std::string_view pin);

// Connects to host:port with implicit TLS, accepts whatever certificate the
// server presents and returns its SHA-256 in lower-case hex. Writes no
// application byte. Errors are CoreError::invalid_argument.
std::string capture_leaf_fingerprint(const std::string& host, uint16_t port);

class Stream;
// The same for a server that starts in plain text: `plain_phase` runs its
// upgrade exchange (greeting, STARTTLS, the server's go-ahead) on the bare
// stream before the handshake; what it throws passes unchanged.
std::string capture_leaf_fingerprint(const std::string& host, uint16_t port,
                                     const std::function<void(Stream&)>& plain_phase);

// Lower-case hex of SHA-256 over bytes.
std::string sha256_hex(std::string_view bytes);

// Null when `host` can be a TLS server name (a DNS name or an IP literal),
// else the reason.
std::optional<std::string> server_name_error(const std::string& host);

// Test seam: an extra trust anchor (PEM text) added to every ordinary-trust
// configuration built afterwards. Only tests call it; the program never does.
void add_test_trust_anchor(std::string pem);
void clear_test_trust_anchors();

}  // namespace ostrakon::net
