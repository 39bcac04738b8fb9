/*
 * Decides whether an address can belong to an account, running the checks from blank input through
 * encoding and envelope rules to the shape of the domain. The first failure supplies the text,
 * which check_account_address turns into an exception.
 */
#include "accounts/address.h"

#include <fmt/format.h>

#include "error/core_error.h"
#include "smtp/transport.h"
#include "text/unicode.h"

namespace ostrakon::accounts {
namespace {

bool has_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = smtp::detail::decode_utf8(text, i, cp);
    if (len == 0) return false;  // refused as ill-formed before this is asked
    if (text::is_white_space(cp)) return true;
    i += len;
  }
  return false;
}

bool has_inner_dot(std::string_view domain) {
  // The search starts at index 1, so a leading dot does not count: "a.b" passes, ".com" and "a."
  // do not.
  const size_t dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

}  // namespace

std::optional<std::string> address_problem(std::string_view email) {
  if (text::trim_white_space(email).empty()) return "Не указан адрес электронной почты";
  const auto malformed = [&] {
    return fmt::format("Неверный адрес электронной почты: {}", smtp::quoted(email));
  };
  // UTF-8 validity must be tested first, because has_white_space stops at an ill-formed sequence
  // and reports no blank.
  if (!smtp::is_valid_utf8(email) || has_white_space(email) ||
      smtp::envelope_address_fault(email) != smtp::AddressFault::None) {
    return malformed();
  }
  const size_t at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
    return malformed();
  if (!has_inner_dot(email.substr(at + 1))) return malformed();
  return std::nullopt;
}

void check_account_address(std::string_view email) {
  if (auto problem = address_problem(email)) throw CoreError::invalid_argument(std::move(*problem));
}

}  // namespace ostrakon::accounts
