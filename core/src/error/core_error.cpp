/*
 * Composes the engine error's display text once, at construction, so that what() only returns a
 * pointer into a stored string.
 */
#include "error/core_error.h"

namespace ostrakon {

std::string_view kind_prefix(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Database: return "database error: ";
    case CoreError::Kind::Migration: return "migration error: ";
    case CoreError::Kind::Serialization: return "serialization error: ";
    case CoreError::Kind::NotFound: return "not found: ";
    case CoreError::Kind::InvalidArgument: return "invalid argument: ";
    case CoreError::Kind::QresyncRejected: return "qresync rejected: ";
    case CoreError::Kind::Account: return "account: ";
  }
  return {};
}

// display_ reads the member detail_, since the parameter is already moved from; detail_ must
// therefore stay declared before display_.
CoreError::CoreError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), display_(std::string(kind_prefix(kind)) + detail_) {}

CoreError CoreError::account(CloudError error) {
  // The text is taken before error is moved into account_.
  CoreError e(Kind::Account, error.display());
  e.account_ = std::move(error);
  return e;
}

}  // namespace ostrakon
