// Arbitrary bytes through both directions of the codec: encoding always
// decodes back to the same bytes, and a text the decoder accepts encodes
// back to exactly that text (the strict form has one spelling).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = ostrakon::text::base64_encode(bytes);
  if (text.size() % 4 != 0 || ostrakon::text::base64_decode(text) != bytes) std::abort();
  try {
    const std::string decoded = ostrakon::text::base64_decode(bytes);
    if (ostrakon::text::base64_encode(decoded) != bytes) std::abort();
  } catch (const ostrakon::text::Base64Error&) {
  }
  return 0;
}
