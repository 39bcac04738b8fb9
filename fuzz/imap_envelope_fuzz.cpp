// to_fetched_envelope over arbitrary FETCH data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imap/client.h"
#include "imap/response.h"

using namespace ostrakon::imap;

// Places the input after a fixed UID item in an untagged FETCH response and reads envelope and
// date from one parsed result; a ParseError ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes = "* 1 FETCH (UID 1 ";
  bytes.append(reinterpret_cast<const char*>(data), size);
  bytes += ")\r\n";
  try {
    Response r = parse_response(bytes);
    (void)to_fetched_envelope(r);
    (void)env_date_millis(r);
  } catch (const ParseError&) {
  }
  return 0;
}
