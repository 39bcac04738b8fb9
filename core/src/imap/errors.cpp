#include "imap/errors.h"

namespace ostrakon::imap {

CoreError map_imap_err(const ImapFailure& failure) {
  const std::string text = failure.what();
  switch (failure.kind()) {
    case ImapFailure::Kind::Io: return CoreError::invalid_argument("io: " + text);
    case ImapFailure::Kind::Bad: return CoreError::invalid_argument("protocol/bad: " + text);
    case ImapFailure::Kind::No: return CoreError::invalid_argument("imap-no: " + text);
    case ImapFailure::Kind::Lost: return CoreError::invalid_argument("connection lost");
    case ImapFailure::Kind::Parse: return CoreError::invalid_argument("parse: " + text);
    case ImapFailure::Kind::Other: return CoreError::invalid_argument("imap: " + text);
    case ImapFailure::Kind::Timeout: return CoreError::invalid_argument("timeout: " + text);
  }
  return CoreError::invalid_argument("imap: " + text);
}

}  // namespace ostrakon::imap
