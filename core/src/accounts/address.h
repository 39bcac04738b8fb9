// The address an account is added with: every message it sends goes out from
// it, and it marks the user's own mail among a conversation's correspondents,
// so an address that can be neither is refused before anything is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrakon::accounts {

// Why `email` cannot be an account's address, as the text the user is shown;
// nothing when it can. It must be one run without blanks or at signs, one at
// sign, then a domain with a dot inside it, with no control character or
// angle bracket (which could not go on an SMTP envelope) and no blank anywhere.
std::optional<std::string> address_problem(std::string_view email);

// Throws the invalid-argument CoreError with that text.
void check_account_address(std::string_view email);

}  // namespace ostrakon::accounts
