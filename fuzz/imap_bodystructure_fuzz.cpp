// has_attachments over arbitrary body structures.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imap/decode.h"
#include "imap/response.h"

using namespace ostrakon::imap;

// Wraps the input as the value of a BODYSTRUCTURE item in an untagged FETCH response, then runs
// has_attachments if that item is found; a ParseError is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes = "* 1 FETCH (BODYSTRUCTURE ";
  bytes.append(reinterpret_cast<const char*>(data), size);
  bytes += ")\r\n";
  try {
    Response r = parse_response(bytes);
    if (const Value* b = fetch_item(r, "BODYSTRUCTURE")) (void)has_attachments(*b);
  } catch (const ParseError&) {
  }
  return 0;
}
