// The canonical form of an e-mail address: every comparison, look-up and
// stored key of an address in the engine uses it. Also the Unicode trimming
// and lower-casing it is built from, which other text matching shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::identity {

// Whether `cp` has the Unicode White_Space property (space, tab, line breaks,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool is_white_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing in the root locale (so "İ" becomes "i̇", and no
// Turkish or Lithuanian rules apply). Ill-formed UTF-8 is passed through.
std::string lower_case(std::string_view text);

// Trims, removes every leading "<" and every trailing ">", trims again,
// lower-cases, and writes the domain after the last "@" in its IDNA ASCII
// form (kept as it was when the conversion fails). With `strip_plus` the local
// part is cut at its first "+"; the engine itself always keeps plus tags.
// Never fails.
std::string normalize_address(std::string_view address, bool strip_plus);

// Every element through normalize_address with plus tags kept.
std::vector<std::string> normalize_address_list(const std::vector<std::string>& addresses);

}  // namespace ostrakon::identity
