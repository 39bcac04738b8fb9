// The engine's single error type. It is thrown; callers branch on kind(),
// and what() is the display text the interface finally shows.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "error/cloud_error.h"

namespace ostrakon {

// Where a failure came from, set where the protocol layers raise it, so that
// callers can classify a failure without reading its text.
enum class Origin : uint8_t {
  none,
  auth_refused,    // the server refused the credentials, or they cannot be sent
  no_secret,       // the password is not in the secret store
  tls_trust,       // certificate verification or the pin failed
  timeout,         // a time limit passed
  network,         // the connection failed or broke
  protocol,        // the server's answer could not be understood
  server_refused,  // NO, BAD or a refusing reply to any other command
  // Refused for good: a permanent (5xx) SMTP reply, or an envelope no server
  // may be sent. The same request again can only be refused again.
  refused_for_good,
};

class CoreError : public std::exception {
 public:
  enum class Kind : uint8_t {
    Database,
    Migration,
    Serialization,
    NotFound,
    InvalidArgument,
    QresyncRejected,
    Account
  };

  static CoreError database(std::string detail) { return {Kind::Database, std::move(detail)}; }
  static CoreError migration(std::string detail) { return {Kind::Migration, std::move(detail)}; }
  static CoreError serialization(std::string detail) {
    return {Kind::Serialization, std::move(detail)};
  }
  static CoreError not_found(std::string detail) { return {Kind::NotFound, std::move(detail)}; }
  static CoreError invalid_argument(std::string detail) {
    return {Kind::InvalidArgument, std::move(detail)};
  }
  static CoreError qresync_rejected(std::string detail) {
    return {Kind::QresyncRejected, std::move(detail)};
  }
  static CoreError account(CloudError error);

  Kind kind() const { return kind_; }
  // The text after the kind prefix.
  const std::string& detail() const { return detail_; }
  // The display text: the kind's prefix followed by the detail.
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const { return display_; }

  const std::optional<CloudError>& account_error() const { return account_; }

  // Where the failure came from and the host of the connection it happened
  // on; neither changes what() or the kind.
  Origin origin() const { return origin_; }
  const std::optional<std::string>& target() const { return target_; }
  CoreError& with_origin(Origin origin) {
    origin_ = origin;
    return *this;
  }
  CoreError& with_target(std::string host) {
    target_ = std::move(host);
    return *this;
  }

 private:
  CoreError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
  std::string display_;
  std::optional<CloudError> account_;
  Origin origin_ = Origin::none;
  std::optional<std::string> target_;
};

std::string_view kind_prefix(CoreError::Kind kind);

}  // namespace ostrakon
