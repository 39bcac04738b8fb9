// parse_message and parse_envelope on arbitrary bytes: no crash, no hang,
// attachments numbered 1..n and sized by their bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/message.h"
#include "text/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto m = ostrakon::mime::parse_message(raw);
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    const auto& a = m.attachments[i];
    if (a.part_id != std::to_string(i + 1)) std::abort();
    if (a.size != static_cast<int64_t>(a.bytes.size())) std::abort();
  }
  if (m.text_plain && !ostrakon::text::is_utf8(*m.text_plain)) std::abort();
  (void)ostrakon::mime::parse_envelope(raw);
  return 0;
}
