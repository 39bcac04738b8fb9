// Pieces shared by the trust configurations and the stream, not for callers.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace ostrakon::net::detail {

// Per-connection note a certificate verifier leaves for the stream, so the
// failure text can say what OpenSSL's "certificate verify failed" does not.
struct VerifyNote {
  bool pin_mismatch = false;
};

// ex_data index on SSL objects holding a VerifyNote*.
int verify_note_index();

// The VerifyNote of the connection that a certificate check runs for.
VerifyNote* note_of(X509_STORE_CTX* store_ctx);

// The DER bytes of a certificate.
std::string der_of(X509* cert);

}  // namespace ostrakon::net::detail
