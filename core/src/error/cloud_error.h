// The failures of the cloud account and the settings vault; the engine
// error carries one as its account kind.
#pragma once

#include <cstdint>
#include <string>

namespace ostrakon {

class CloudError {
 public:
  enum class Kind : uint8_t {
    Kdf,
    Encrypt,
    Decrypt,
    Format,
    Network,
    Server,
    SubscriptionRequired,
    NotConfigured,
    NotLinked,
    Keychain
  };

  static CloudError kdf(std::string detail) { return {Kind::Kdf, std::move(detail)}; }
  static CloudError encrypt() { return {Kind::Encrypt, {}}; }
  static CloudError decrypt() { return {Kind::Decrypt, {}}; }
  static CloudError format(std::string detail) { return {Kind::Format, std::move(detail)}; }
  static CloudError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
  static CloudError server(uint16_t status, std::string message) {
    CloudError e{Kind::Server, std::move(message)};
    e.status_ = status;
    return e;
  }
  static CloudError subscription_required() { return {Kind::SubscriptionRequired, {}}; }
  static CloudError not_configured() { return {Kind::NotConfigured, {}}; }
  static CloudError not_linked() { return {Kind::NotLinked, {}}; }
  static CloudError keychain(std::string detail) { return {Kind::Keychain, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The detail text, or the server's message for Kind::Server.
  const std::string& detail() const { return detail_; }
  uint16_t status() const { return status_; }

  // The Russian display text; never fails.
  std::string display() const;

 private:
  CloudError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  uint16_t status_ = 0;
};

}  // namespace ostrakon
