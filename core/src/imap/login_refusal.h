// The text of a server's refusal of LOGIN as the error shows it. Pure
// function.
#pragma once

#include <cstddef>
#include <string>

#include "imap/response.h"

namespace ostrakon::imap {

// Below this length a password is not masked in the server's refusal but
// the refusal's free text is dropped: masking a password this short garbles
// the server's words ("o" turns "NO" into "N***") and still shows where it
// was.
inline constexpr size_t kMinMaskedPassword = 4;

// The status word, code and text of the refusal ("NO [AUTHENTICATIONFAILED]
// bad"), holding no part of the password even when the server echoes it:
// each occurrence is masked as "***", or for a short password only the word
// and code are kept.
std::string login_refusal_text(const Response& done, const std::string& password);

}  // namespace ostrakon::imap
