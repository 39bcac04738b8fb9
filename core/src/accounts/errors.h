// The user's view of a failed connection: the sentence an account check
// shows, and the cause the sync error events carry.
#pragma once

#include <string>

#include "error/core_error.h"

namespace ostrakon::accounts {

// One of four fixed sentences picked by the key words of the lower-cased
// display text ("auth"/"login", "tls"/"certificate", "timeout"/"timed out",
// "io:"/"connect"/"dns", in that order), else "Не удалось подключиться: "
// and the display text. The connection's host is masked before the words
// are looked for: a host named login.example.net says nothing about why.
std::string human_error(const CoreError& error);

// The display text without the technical prefixes "invalid argument: ",
// "io: ", "tls: ", "imap: ", "smtp: " (each once, in this order, when the
// text begins with it at that point).
std::string human_cause(const CoreError& error);

}  // namespace ostrakon::accounts
