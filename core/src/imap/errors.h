// Failures of the IMAP protocol layer and their mapping to the engine's
// error texts, which callers classify by their prefixes.
#pragma once

#include <stdexcept>
#include <string>

#include "error/core_error.h"

namespace ostrakon::imap {

class ImapFailure : public std::runtime_error {
 public:
  enum class Kind {
    Io,       // the stream failed: "io: {}"
    Bad,      // the server answered BAD: "protocol/bad: {}"
    No,       // the server answered NO: "imap-no: {}"
    Lost,     // the stream ended: "connection lost"
    Parse,    // an unreadable response: "parse: {}"
    Other,    // an argument we cannot send, and the like: "imap: {}"
    Timeout,  // a time limit passed: "timeout: {}"
    Stopped,  // the client's stop descriptor was raised: "imap: stopped"
  };
  ImapFailure(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The CoreError (invalid-argument kind) for a protocol failure.
CoreError map_imap_err(const ImapFailure& failure);

}  // namespace ostrakon::imap
