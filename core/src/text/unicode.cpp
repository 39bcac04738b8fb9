/*
 * Trims, folds and lower-cases UTF-8 text. The white-space test and the trim ask ICU for the
 * Unicode property, ё is folded to е on the bytes in place, and lower-casing turns to ICU only
 * when the text holds a non-ASCII byte. The functions share no state: lower_case opens and closes
 * its own case map on each such call.
 */
#include "text/unicode.h"

#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "text/ascii.h"

namespace ostrakon::text {
namespace {

struct CaseMapDeleter {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

bool is_ascii(std::string_view text) {
  // Where plain char is signed, bytes from 0x80 up would be negative and pass as ASCII, hence
  // unsigned char.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < n) {
    int32_t next = start;
    UChar32 cp;
    U8_NEXT(s, next, n, cp);
    // Ill-formed bytes give a negative cp and end the trim, so they stay in the result.
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    start = next;
  }
  int32_t end = n;
  // For text that is all white space start already equals n, so this loop is skipped and the
  // result is empty.
  while (end > start) {
    int32_t prev = end;
    UChar32 cp;
    U8_PREV(s, start, prev, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// ё is D1 91 and Ё is D0 81 in UTF-8; е is D0 B5 and Е is D0 95. A lead
// byte never occurs inside another sequence, so the pairs are found bytewise.
void fold_yo(std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xD1 && next == 0x91) {
      text[i] = static_cast<char>(0xD0);
      text[i + 1] = static_cast<char>(0xB5);
      ++i;
    } else if (lead == 0xD0 && next == 0x81) {
      // Ё and Е share the lead byte D0, so just the second byte changes.
      text[i + 1] = static_cast<char>(0x95);
      ++i;
    }
  }
}

bool has_yo(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead == 0xD1 && next == 0x91) || (lead == 0xD0 && next == 0x81)) return true;
  }
  return false;
}

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is ICU's root, so the process locale, Turkish for instance, cannot alter the
  // result.
  std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status) || text.size() > static_cast<size_t>(INT32_MAX / 3)) {
    return std::string(text);
  }
  // Lower-casing grows UTF-8 by at most a factor of three (U+0130 is the
  // worst case: two bytes become three).
  std::string out(text.size() * 3 + 4, '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU returns at once when handed a failed status, so it is cleared before the retry. length
    // holds the size needed, and one more byte leaves room for the NUL.
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(length) + 1, '\0');
    length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                  text.data(), static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace ostrakon::text
