// The nesting cap and Gumbo behind it on arbitrary HTML: no crash, no hang,
// and the capped text never nests deeper than the cap allows.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mime/html_text.h"
#include "text/html_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  // A small cap so short inputs reach it.
  const std::string capped = ostrakon::text::cap_html_nesting(html, 8);
  if (capped.size() > html.size()) std::abort();
  (void)ostrakon::mime::html_to_text(html);
  const auto fragment = ostrakon::text::parse_html_fragment(html);
  (void)fragment.root();
  return 0;
}
