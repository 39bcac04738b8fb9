// The cloud account component's error; the engine error carries it as its
// account kind.
#pragma once

#include <cstdint>
#include <string>

namespace ostrakon::cloud {

// Describes one cloud account failure as a kind plus the data that goes with it. Instances start
// in the static factories, since the constructor is private; each factory fixes the kind and takes
// only what that kind carries. Readers branch on kind() before relying on detail() or status().
class AccountError {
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

  static AccountError kdf(std::string detail) { return {Kind::Kdf, std::move(detail)}; }
  static AccountError encrypt() { return {Kind::Encrypt, {}}; }
  static AccountError decrypt() { return {Kind::Decrypt, {}}; }
  static AccountError format(std::string detail) { return {Kind::Format, std::move(detail)}; }
  static AccountError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
  // The constructor has no status parameter, so the status is set afterwards; no other factory
  // sets it.
  static AccountError server(uint16_t status, std::string message) {
    AccountError e{Kind::Server, std::move(message)};
    e.status_ = status;
    return e;
  }
  static AccountError subscription_required() { return {Kind::SubscriptionRequired, {}}; }
  static AccountError not_configured() { return {Kind::NotConfigured, {}}; }
  static AccountError not_linked() { return {Kind::NotLinked, {}}; }
  static AccountError keychain(std::string detail) { return {Kind::Keychain, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The detail text, or the server's message for Kind::Server.
  const std::string& detail() const { return detail_; }
  uint16_t status() const { return status_; }

  // The Russian display text; never fails.
  std::string display() const;

 private:
  AccountError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  // Stays 0 for every kind but Server, so 0 means that no status was recorded.
  uint16_t status_ = 0;
};

}  // namespace ostrakon::cloud
