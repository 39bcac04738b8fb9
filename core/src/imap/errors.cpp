/*
 * Picks a text prefix and an origin from the failure's kind and builds the error in one helper, so
 * results differ only in those two and in the failure's own text, which a lost connection and a
 * stop leave out.
 */
#include "imap/errors.h"

namespace ostrakon::imap {

namespace {

CoreError with(Origin origin, std::string text) {
  auto e = CoreError::invalid_argument(std::move(text));
  e.with_origin(origin);
  return e;
}

}  // namespace

CoreError map_imap_err(const ImapFailure& failure) {
  const std::string text = failure.what();
  switch (failure.kind()) {
    case ImapFailure::Kind::Io:
      return with(Origin::network, "io: " + text);
    case ImapFailure::Kind::Bad:
      return with(Origin::server_refused, "protocol/bad: " + text);
    case ImapFailure::Kind::No:
      return with(Origin::server_refused, "imap-no: " + text);
    case ImapFailure::Kind::Lost:
      return with(Origin::network, "connection lost");
    case ImapFailure::Kind::Parse:
      return with(Origin::protocol, "parse: " + text);
    case ImapFailure::Kind::Other:
      return with(Origin::protocol, "imap: " + text);
    case ImapFailure::Kind::Timeout:
      return with(Origin::timeout, "timeout: " + text);
    case ImapFailure::Kind::Stopped:
      return with(Origin::none, "imap: stopped");
  }
  // Reached only by a kind value outside the enumerators, since each case above returns.
  return with(Origin::protocol, "imap: " + text);
}

}  // namespace ostrakon::imap
