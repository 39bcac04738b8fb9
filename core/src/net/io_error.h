// Failures of the network layer and the one place that words I/O errors,
// so every caller classifies them by the same phrases.
#pragma once

#include <stdexcept>
#include <string>

#include "error/core_error.h"

namespace ostrakon::net {

// Thrown by sockets and TLS streams. Callers wrap it into their own layer's
// CoreError text ("io: …", "timeout: …", "tls: …").
class NetError : public std::runtime_error {
 public:
  enum class Kind {
    Timeout,      // a deadline or the inactivity limit passed
    Io,           // the operating system reported an error
    Eof,          // the peer closed the stream where more was expected
    Tls,          // the TLS layer failed (handshake, record layer)
    Interrupted,  // an interrupt handle became readable during a wait
    TooLong,      // a line exceeded the caller's limit
  };
  NetError(Kind kind, std::string text, bool untrusted = false)
      : std::runtime_error(std::move(text)), kind_(kind), untrusted_(untrusted) {}
  Kind kind() const { return kind_; }
  // A handshake refused because the server's certificate was not trusted
  // (chain, name, dates or the pin), as opposed to one that broke.
  bool untrusted() const { return untrusted_; }

 private:
  Kind kind_;
  bool untrusted_;
};

// What a network failure stands for when it reaches the engine's error.
inline Origin origin_of(const NetError& e) {
  switch (e.kind()) {
    case NetError::Kind::Timeout:
      return Origin::timeout;
    case NetError::Kind::Io:
    case NetError::Kind::Eof:
      return Origin::network;
    case NetError::Kind::Tls:
      return e.untrusted() ? Origin::tls_trust : Origin::protocol;
    case NetError::Kind::TooLong:
      return Origin::protocol;
    case NetError::Kind::Interrupted:
      return Origin::none;
  }
  return Origin::none;
}

// The phrase for an errno value: "connection reset", "broken pipe", "socket is
// not connected", "connection aborted" and a few more fixed phrases, else the
// C library's message in lower case.
std::string io_error_text(int err);

// The phrase for a stream that ended early.
inline constexpr const char* kEofText = "unexpected end of file";

}  // namespace ostrakon::net
