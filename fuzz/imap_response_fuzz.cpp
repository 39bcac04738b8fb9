// The response reader over arbitrary server bytes: framing in uneven chunks,
// parsing each framed response, and reading FETCH data from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/client.h"
#include "imap/decode.h"
#include "imap/response.h"

using namespace ostrakon::imap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  Framer framer;
  size_t start = 0;
  size_t have = 0;
  // Chunk sizes come from the input so the fuzzer explores resumption.
  const size_t step = size > 0 ? (data[0] % 13) + 1 : 1;
  try {
    while (start < all.size()) {
      have = std::min(all.size(), have + step);
      auto n = framer.scan(all.substr(start, have - start));
      if (!n) {
        if (have == all.size()) break;
        continue;
      }
      std::string_view bytes = all.substr(start, *n);
      start += *n;
      if (have < start) have = start;
      try {
        Response r = parse_response(bytes);
        if (r.word == "FETCH") {
          (void)to_fetched_envelope(r);
          (void)to_flag_change(r);
          if (const Value* b = fetch_item(r, "BODYSTRUCTURE")) (void)has_attachments(*b);
        }
        (void)r.status_text();
      } catch (const ParseError&) {
      }
    }
  } catch (const ParseError&) {
  }
  return 0;
}
