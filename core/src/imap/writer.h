// The IMAP command writer: tags, quoted strings, UID sets. Pure functions;
// the client puts their results on the wire.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::imap {

// A command argument that cannot be written: the text names the problem,
// never the value (it may be a password).
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The argument as an IMAP quoted string: in double quotes, a backslash put
// before every backslash and double quote. Throws ArgumentError when it
// holds CR or LF, which a quoted string cannot carry.
std::string quote_string(std::string_view text);

// Mailbox paths are written the same way; non-ASCII bytes go out unchanged,
// since paths are the server's own LIST form.
std::string quote_mailbox(std::string_view path);

// Sorted, de-duplicated runs: 5,3,4,10,3 gives "3:5,10". Empty for none.
std::string format_uid_set(std::vector<uint32_t> uids);

// Servers limit a command line (Dovecot to 64 KiB); a fragmented folder's
// set can pass that, so longer sets are sent over several commands.
inline constexpr size_t kMaxUidSetBytes = 8 * 1024;

// The set of format_uid_set cut at run boundaries into pieces of at most
// about `max_bytes` each; one piece for a short set, none for no UIDs.
std::vector<std::string> split_uid_set(std::vector<uint32_t> uids,
                                       size_t max_bytes = kMaxUidSetBytes);

// Tags "A0001", "A0002", … for one session.
class Tagger {
 public:
  std::string next();

 private:
  uint32_t n_ = 0;
};

}  // namespace ostrakon::imap
