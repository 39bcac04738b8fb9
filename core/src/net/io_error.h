// Failures of the network layer and the one place that words I/O errors,
// so every caller classifies them by the same phrases.
#pragma once

#include <stdexcept>
#include <string>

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
  NetError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The phrase for an errno value: "connection reset", "broken pipe", "socket is
// not connected", "connection aborted" and a few more fixed phrases, else the
// C library's message in lower case.
std::string io_error_text(int err);

// The phrase for a stream that ended early.
inline constexpr const char* kEofText = "unexpected end of file";

}  // namespace ostrakon::net
