/*
 * Trims, splits and lower-cases UTF-8 text by ICU's character properties. Trimming and splitting
 * return views into the caller's bytes, valid only while that text lives, whereas lower-casing
 * returns a string of its own. An ill-formed sequence decodes to a negative value and counts as
 * visible text, so it is kept.
 */
#include "grouping/unicode_forms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace ostrakon::grouping::text_forms {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Splits the text into runs of non-white-space (Unicode White_Space), the
// pieces given as byte ranges of the original text.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  // Byte offset where the current run began, or -1 between runs.
  int32_t start = -1;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      // For "ab c" the space is at 2 with start 0, giving "ab"; "c" is still open at the end and
      // is pushed after the loop.
      out.push_back(s.substr(start, at - start));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(start));
  return out;
}

std::string_view trim_start(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return s.substr(at);
  }
  return {};
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  auto end = static_cast<int32_t>(s.size());
  while (end > 0) {
    // U8_PREV moves its index, so it works on a copy; end follows only once the character proves
    // to be white space.
    int32_t before = end;
    UChar32 c;
    U8_PREV(bytes, 0, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return s.substr(0, end);
}

std::string lower(std::string_view s) {
  // ASCII text needs no round trip through UTF-16 and gets the same result.
  if (is_ascii(s)) {
    std::string out(s);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace ostrakon::grouping::text_forms
