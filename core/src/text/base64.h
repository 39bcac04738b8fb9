// The one base64 codec (RFC 4648 standard alphabet). Encoding always pads;
// decoding is strict, so a text that decodes has exactly one spelling and a
// damaged payload is refused instead of yielding different bytes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrakon::text {

// `bytes` in the standard alphabet, padded with "=" to a multiple of four.
std::string base64_encode(std::string_view bytes);

class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict: padding required, no white space, zero trailing bits; what() names
// the first fault and its offset.
std::string base64_decode(std::string_view text);

}  // namespace ostrakon::text
