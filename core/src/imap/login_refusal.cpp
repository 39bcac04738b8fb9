/*
 * Builds the refusal's text from the parsed response and lets the password's length decide between
 * dropping the server's words and masking them.
 */
#include "imap/login_refusal.h"

namespace ostrakon::imap {

std::string login_refusal_text(const Response& done, const std::string& password) {
  if (!password.empty() && password.size() < kMinMaskedPassword) {
    std::string out = done.word;
    if (!done.code.empty()) out.append(" [").append(done.code).append("]");
    return out;
  }
  std::string text = done.word + " " + done.status_text();
  if (!password.empty()) {
    // The password is longer than "***" here, so each pass shortens the text and the loop ends.
    for (size_t at; (at = text.find(password)) != std::string::npos;) {
      text.replace(at, password.size(), "***");
    }
  }
  return text;
}

}  // namespace ostrakon::imap
