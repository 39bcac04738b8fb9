// Header text from the raw bytes servers send: RFC 2047 encoded words, UTF-8,
// or raw 8-bit Cyrillic in windows-1251 or KOI8-R.
#pragma once

#include <string>
#include <string_view>

namespace ostrakon::text {

// Never fails: undecodable input still gives text (U+FFFD where needed).
std::string decode_word(std::string_view raw);

}  // namespace ostrakon::text
