// decode_word and the charset guesses on arbitrary header bytes: no crash,
// always UTF-8 out.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/charset.h"
#include "text/datetime.h"
#include "text/encoded_word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!ostrakon::text::is_utf8(ostrakon::text::decode_word(raw))) std::abort();
  (void)ostrakon::text::parse_rfc2822_date(raw);
  (void)ostrakon::text::parse_internaldate(raw);
  return 0;
}
