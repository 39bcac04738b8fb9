// Per-run certificates for the real-peer tests: a test CA with a server
// certificate it signed, and a self-signed server certificate, all for
// 127.0.0.1 and localhost.
#pragma once

#include <filesystem>
#include <string>

namespace ostrakon::testing {

struct TestCertificates {
  std::filesystem::path ca_cert;         // PEM of the test CA
  std::filesystem::path ca_signed_cert;  // server certificate signed by the CA
  std::filesystem::path ca_signed_key;
  // Signed by the CA for "localhost" named only in the subject's CN, with no
  // subject alternative name.
  std::filesystem::path ca_signed_cn_only_cert;
  std::filesystem::path ca_signed_cn_only_key;
  std::filesystem::path self_signed_cert;  // server certificate signed by itself
  std::filesystem::path self_signed_key;
  std::string ca_signed_sha256;  // lower-case hex of the DER's SHA-256
  std::string self_signed_sha256;
};

// Creates the files in `dir` with the openssl command.
TestCertificates make_test_certificates(const std::filesystem::path& dir);

// SHA-256 of a PEM certificate's DER form, lower-case hex.
std::string certificate_sha256(const std::filesystem::path& pem);

}  // namespace ostrakon::testing
