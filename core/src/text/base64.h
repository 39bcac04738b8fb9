// Standard base64 (RFC 4648 alphabet, "=" padding). Decoding is strict: only
// the canonical form is accepted, so one value has exactly one text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrakon::text {

class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string base64_encode(std::string_view bytes);
// Refuses missing or extra padding, white space, characters outside the
// alphabet and non-zero unused trailing bits with Base64Error.
std::string base64_decode(std::string_view text);

}  // namespace ostrakon::text
