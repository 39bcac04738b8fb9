// What the HTML pre-scans share: the tokenizer's character classes, tag
// names, and the plain characters a stand-in may stand for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/ascii.h"

namespace ostrakon::text::html_scan {

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether a tag named `name` (lower case) starts at html[at]: "<name" or
// "</name", in any case, then a tag space, '/', '>' or the end.
inline bool tag_named_at(std::string_view html, std::size_t at, std::string_view name) {
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') ++i;
  if (html.size() - i < name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (ascii_lower(html[i + k]) != name[k]) return false;
  }
  i += name.size();
  return i == html.size() || is_tag_space(html[i]) || html[i] == '/' || html[i] == '>';
}

// The length of the UTF-8 character at `p` (at most `left` bytes) when it
// may be part of a stand-in's run, else 0: plain printable characters that
// neither the tokenizer nor tree building treats specially, and that Gumbo
// copies into a text node byte for byte.
inline constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != ']';
  plain['\t'] = plain['\n'] = true;
  return plain;
}();

inline std::size_t plain_text_char(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return kPlainAscii[c] ? 1 : 0;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF) return 0;            // overlong, too large
  if (cp < 0xA0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // C1 controls, surrogates
  if (cp >= 0xE000 && cp <= 0xEFFF) return 0;                 // a stand-in's own ranges
  if (cp >= 0xF0000 && cp <= 0xFFFFF) return 0;
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return 0;
  return n;
}

}  // namespace ostrakon::text::html_scan
