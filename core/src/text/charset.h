// Charset decoding for mail: WHATWG encoding labels, decoders that never fail
// (malformed input becomes U+FFFD) and the guess for bytes nobody labelled.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrakon::text {

enum class DecoderKind : uint8_t { Utf8, Utf16Le, Utf16Be, SingleByte, XUserDefined, Iconv };

// One encoding of the WHATWG Encoding Standard (plus UTF-7, which mail still
// uses). Instances are static; compare them by address.
struct Encoding {
  std::string_view name;  // the WHATWG name, e.g. "windows-1251"
  DecoderKind kind;
  const std::array<char16_t, 128>* high_half = nullptr;  // SingleByte: bytes 0x80..0xFF
  const char* iconv_name = nullptr;                       // Iconv
};

// The encoding a label names (ASCII white space around it ignored, case
// ignored), or nullptr when the label is unknown.
const Encoding* encoding_for_label(std::string_view label);

const Encoding& utf8_encoding();
const Encoding& windows1251_encoding();
const Encoding& koi8r_encoding();

// The WHATWG "decode" algorithm: a leading byte-order mark (EF BB BF,
// FF FE, FE FF) overrides the encoding and is removed; malformed input
// becomes U+FFFD. The result is UTF-8.
std::string decode(const Encoding& encoding, std::string_view bytes);
// The same without the byte-order-mark rule.
std::string decode_without_bom(const Encoding& encoding, std::string_view bytes);

bool is_utf8(std::string_view bytes);
// Bytes read as UTF-8, every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);

// Text whose charset nobody named (raw 8-bit headers, unlabelled bodies):
// valid UTF-8 stays as it is; otherwise the windows-1251 and KOI8-R readings
// compete by their share of Cyrillic letters (a tie goes to windows-1251) and
// the winner is taken when at least half of its letters are Cyrillic;
// otherwise the bytes are read as lossy UTF-8.
std::string decode_unlabelled(std::string_view bytes);
// The charset decode_unlabelled would read non-UTF-8 bytes in: windows-1251,
// KOI8-R, or nullptr for lossy UTF-8.
const Encoding* guess_unlabelled(std::string_view bytes);

// Share of Cyrillic (U+0400..U+04FF) among the letters (Unicode Alphabetic)
// of UTF-8 text; 0 without letters. `letters` receives the letter count.
float cyrillic_share(std::string_view utf8, std::size_t* letters = nullptr);

}  // namespace ostrakon::text
