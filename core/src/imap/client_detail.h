// What the files of ImapClient share: its errors and the running of one
// exchange. Included by imap/client*.cpp only.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"
#include "imap/client.h"
#include "imap/errors.h"
#include "imap/session.h"
#include "net/tls_stream.h"

namespace ostrakon::imap {
namespace client_detail {

// Exchanges without a limit of their own end only by the stream's
// inactivity limit.
inline constexpr net::Deadline kNoDeadline = net::Deadline::max();

inline CoreError raised(Origin origin, const std::string& host, std::string text,
                        CoreError::Kind kind = CoreError::Kind::InvalidArgument) {
  auto e = kind == CoreError::Kind::QresyncRejected ? CoreError::qresync_rejected(std::move(text))
                                                    : CoreError::invalid_argument(std::move(text));
  e.with_origin(origin).with_target(host);
  return e;
}

inline CoreError mapped(const ImapFailure& failure, const std::string& host) {
  auto e = map_imap_err(failure);
  e.with_target(host);
  return e;
}

[[noreturn]] inline void not_connected(const std::string& host) {
  throw raised(Origin::none, host, "imap: not connected");
}

}  // namespace client_detail

template <class F>
auto ImapClient::guarded(const FailureWords& words, F&& f) {
  try {
    return f();
  } catch (const ImapFailure& e) {
    // An abandoned exchange may stop mid-literal; its remaining bytes would
    // be read as responses, so the session goes.
    if (session_ && session_->broken()) session_.reset();
    throw failure_error(e, words);
  }
}

}  // namespace ostrakon::imap
