/*
 * Holds the checks shared by the ways of sending mail: sorting send errors for the retry decision,
 * and vetting or printing text that may hold hostile or broken bytes. The text functions all walk
 * the input with decode_utf8, which reports a malformed sequence as length 0, and each decides for
 * itself what to do then.
 */
#include "smtp/transport.h"

#include <fmt/format.h>

namespace ostrakon::smtp {

bool is_unconfirmed_delivery(const CoreError& error) {
  return error.kind() == CoreError::Kind::InvalidArgument &&
         error.detail().starts_with(kNoFinalReply);
}

bool is_final_refusal(const CoreError& error) {
  return error.origin() == Origin::refused_for_good || error.origin() == Origin::auth_refused;
}
namespace detail {

// Needs i below the size of s. Bytes C2 85 give 0x02 << 6 | 0x05 = 0x85 and length 2. After a 0
// return, cp may hold a half-built value, so callers must not use it.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 would decode to 0, below
  // the two-byte minimum of 0x80, so a NUL cannot hide in a longer spelling.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace detail

namespace {

using detail::decode_utf8;

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

AddressFault envelope_address_fault(std::string_view address) {
  if (address.empty()) return AddressFault::Empty;
  for (size_t i = 0; i < address.size();) {
    char32_t cp = 0;
    size_t len = decode_utf8(address, i, cp);
    if (len == 0) {
      // Not UTF-8: look at the byte alone, so a stray C1 byte is still caught.
      cp = static_cast<unsigned char>(address[i]);
      // Moving on by one byte only means a "<" right after a broken lead byte is still examined.
      len = 1;
    }
    if (is_control(cp) || cp == '<' || cp == '>') return AddressFault::ForbiddenCharacter;
    i += len;
  }
  return AddressFault::None;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      // Doubled braces print as literal ones, so byte FF appears as \x{ff}.
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_control(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
          // Other characters are copied as their original bytes, so non-Latin text stays readable.
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace ostrakon::smtp
