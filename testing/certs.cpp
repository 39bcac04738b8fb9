/*
 * Creates throwaway certificates by running the openssl command, and computes fingerprints in
 * process with the OpenSSL library. The CA comes first, since both signing steps need its
 * certificate and key; the server certificates follow, and the digests are read back from the
 * finished files. A step that fails throws and leaves the files made so far in the folder.
 */
#include "testing/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace ostrakon::testing {
namespace {

void run(const std::string& cmd) {
  // The command goes through the shell with its output dropped, so an error can name only the
  // command. Callers put paths in single quotes, so the folder's path must not contain one.
  std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

}  // namespace

std::string certificate_sha256(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) throw std::runtime_error("cannot open " + pem.string());
  // The file is closed before the result is checked, so both outcomes release it.
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) throw std::runtime_error("not a certificate: " + pem.string());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half of the byte first: 0xa5 becomes "a5". The 32 bytes of a SHA-256 give 64
    // characters.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  TestCertificates c;
  c.ca_cert = dir / "ca.pem";
  auto ca_key = dir / "ca.key";
  c.ca_signed_cert = dir / "server-ca.pem";
  c.ca_signed_key = dir / "server-ca.key";
  c.self_signed_cert = dir / "server-self.pem";
  c.self_signed_key = dir / "server-self.key";
  auto ext = dir / "server.ext";
  // These extensions are passed at signing time, because "openssl x509 -req" does not by default
  // copy any from the request.
  write_file(ext,
             "basicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::string d = dir.string();
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Ostrakon Test CA' -keyout '" +
      ca_key.string() + "' -out '" + c.ca_cert.string() +
      "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  // -nodes leaves the key unencrypted, so it can be loaded without a passphrase. This step makes
  // only a key and a request; the CA signs the request next.
  run("openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout '" +
      c.ca_signed_key.string() + "' -out '" + d + "/server-ca.csr'");
  run("openssl x509 -req -days 2 -in '" + d + "/server-ca.csr' -CA '" + c.ca_cert.string() +
      "' -CAkey '" + ca_key.string() + "' -CAcreateserial -extfile '" + ext.string() + "' -out '" +
      c.ca_signed_cert.string() + "'");
  c.ca_signed_cn_only_cert = dir / "server-cn-only.pem";
  c.ca_signed_cn_only_key = dir / "server-cn-only.key";
  auto cn_ext = dir / "server-cn-only.ext";
  // The same extensions as above except subjectAltName. A client that looks for the host there
  // finds nothing, and only one that falls back to the CN can match "localhost".
  write_file(cn_ext,
             "basicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n");
  run("openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout '" +
      c.ca_signed_cn_only_key.string() + "' -out '" + d + "/server-cn-only.csr'");
  run("openssl x509 -req -days 2 -in '" + d + "/server-cn-only.csr' -CA '" + c.ca_cert.string() +
      "' -CAkey '" + ca_key.string() + "' -CAcreateserial -extfile '" + cn_ext.string() +
      "' -out '" + c.ca_signed_cn_only_cert.string() + "'");
  // With -x509 the request is signed by its own key in one command, so the alternative names go in
  // through -addext and no extension file is needed.
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=localhost' -keyout '" +
      c.self_signed_key.string() + "' -out '" + c.self_signed_cert.string() +
      "' -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
  c.ca_signed_sha256 = certificate_sha256(c.ca_signed_cert);
  c.self_signed_sha256 = certificate_sha256(c.self_signed_cert);
  return c;
}

}  // namespace ostrakon::testing
