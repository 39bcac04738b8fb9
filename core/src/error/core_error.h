// The engine's single error type. It is thrown; callers branch on kind(),
// and what() is the display text the interface finally shows.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "account/error.h"

namespace ostrakon {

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
  static CoreError account(account::AccountError error);

  Kind kind() const { return kind_; }
  // The text after the kind prefix.
  const std::string& detail() const { return detail_; }
  // The display text: the kind's prefix followed by the detail.
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const { return display_; }

  const std::optional<account::AccountError>& account_error() const { return account_; }

  // Where the failure came from, for logs (for example "authentication
  // refused by the server"); it never changes what() or the kind.
  const std::optional<std::string>& origin() const { return origin_; }
  CoreError& with_origin(std::string origin) {
    origin_ = std::move(origin);
    return *this;
  }

 private:
  CoreError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
  std::string display_;
  std::optional<account::AccountError> account_;
  std::optional<std::string> origin_;
};

std::string_view kind_prefix(CoreError::Kind kind);

}  // namespace ostrakon
