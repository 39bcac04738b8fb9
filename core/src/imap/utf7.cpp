/*
 * Decodes one mailbox name in a single left-to-right pass, copying plain characters and expanding
 * each run between '&' and '-' through three stages: base64 digits to bits, bits to UTF-16 units,
 * units to UTF-8. Any malformed byte or run ends the whole decode with nullopt, so text already
 * collected is never returned in part.
 */
#include "imap/utf7.h"

#include <cstdint>
#include <vector>

namespace ostrakon::imap {
namespace {

// The alphabet has ',' for value 63 where ordinary base64 has '/'. Everything else, '=' padding
// included, gives -1 and so refuses the name.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Picks the shortest form by range: 0x436 falls below 0x800 and becomes D0 B6. It does no checking
// of its own, so the caller must have resolved surrogates first.
void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<std::string> decode_modified_utf7(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return std::nullopt;  // modified UTF-7 is printable ASCII
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {  // "&-" is a literal ampersand
      out += '&';
      i = end + 1;
      continue;
    }
    // Base64 of UTF-16BE, without padding.
    std::vector<uint16_t> units;
    uint32_t bits = 0;
    int nbits = 0;
    for (size_t k = i + 1; k < end; ++k) {
      int v = b64_value(name[k]);
      if (v < 0) return std::nullopt;
      // Old bits may shift out at the top: fewer than 16 are pending before each digit, so at most
      // 21 are ever needed.
      bits = (bits << 6) | static_cast<uint32_t>(v);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        units.push_back(static_cast<uint16_t>((bits >> nbits) & 0xFFFF));
      }
    }
    // Three digits give 18 bits, one unit and 2 spare bits, which must be zero. Four digits would
    // leave 8, meaning a whole digit too many, and are refused.
    if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return std::nullopt;
    if (units.empty()) return std::nullopt;
    for (size_t k = 0; k < units.size(); ++k) {
      char32_t cu = units[k];
      if (cu >= 0xD800 && cu <= 0xDBFF) {
        if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) {
          return std::nullopt;
        }
        // Consumes the low half as well, hence the ++k: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        cu = 0x10000 + ((cu - 0xD800) << 10) + (units[++k] - 0xDC00);
      } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
        return std::nullopt;
      } else if (cu >= 0x20 && cu <= 0x7e) {
        return std::nullopt;  // printable ASCII must not be encoded
      }
      put_utf8(out, cu);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace ostrakon::imap
