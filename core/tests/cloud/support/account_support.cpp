/*
 * Hex conversion and exception-catching helpers for the account tests; the two catchers run a
 * callable and turn a thrown CoreError into a value to compare.
 */
#include "core/tests/cloud/support/account_support.h"

#include <gtest/gtest.h>

#include "error/core_error.h"

namespace ostrakon::cloud::test {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from going negative, so both table indexes stay
  // within 0 to 15.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::optional<CloudError> account_error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CoreError& e) {
    if (!e.account_error()) ADD_FAILURE() << "not an account error: " << e.what();
    return e.account_error();
  }
  return std::nullopt;
}

std::string error_text_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CoreError& e) {
    return e.what();
  }
  return "";
}

}  // namespace ostrakon::cloud::test
