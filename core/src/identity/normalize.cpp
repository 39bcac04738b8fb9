#include "identity/normalize.h"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

namespace ostrakon::identity {
namespace {

// Host names go to ASCII the way browsers do it (WHATWG URL "domain to
// ASCII"): non-transitional processing, bidi and joiner checks on, STD3 rules
// off, and the DNS length and hyphen checks off.
constexpr uint32_t kIdnaOptions =
    UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 objects are immutable after creation and safe to share between
// threads; null when ICU could not build one (no conversion then).
const UIDNA* shared_idna() {
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(kIdnaOptions, &status);
    if (U_FAILURE(status)) made = nullptr;
    return std::unique_ptr<UIDNA, IdnaDeleter>(made);
  }();
  return idna.get();
}

struct CaseMapDeleter {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The WHATWG forbidden domain code points: a host holding one of these is
// not a valid domain, so the address keeps the domain it was written with.
bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string domain_to_ascii(const std::string& domain) {
  // Lower-cased ASCII comes out of the conversion unchanged or is refused;
  // either way the result is the text itself.
  if (is_ascii(domain)) return domain;
  const UIDNA* idna = shared_idna();
  if (!idna || domain.size() > static_cast<size_t>(INT32_MAX / 4)) return domain;
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info,
                                            &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return domain;
    out.resize(static_cast<size_t>(length));
    for (unsigned char c : out) {
      if (is_forbidden_domain_code_point(c)) return domain;
    }
    return out;
  }
  return domain;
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
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    start = next;
  }
  int32_t end = n;
  while (end > start) {
    int32_t prev = end;
    UChar32 cp;
    U8_PREV(s, start, prev, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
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
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(length) + 1, '\0');
    length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                  text.data(), static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string normalize_address(std::string_view address, bool strip_plus) {
  std::string_view text = trim_white_space(address);
  while (!text.empty() && text.front() == '<') text.remove_prefix(1);
  while (!text.empty() && text.back() == '>') text.remove_suffix(1);
  std::string lowered = lower_case(trim_white_space(text));

  size_t at = lowered.rfind('@');
  if (at == std::string::npos) return lowered;
  std::string local = lowered.substr(0, at);
  if (strip_plus) {
    if (size_t plus = local.find('+'); plus != std::string::npos) local.resize(plus);
  }
  return local + "@" + domain_to_ascii(lowered.substr(at + 1));
}

std::vector<std::string> normalize_address_list(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& a : addresses) out.push_back(normalize_address(a, false));
  return out;
}

}  // namespace ostrakon::identity
