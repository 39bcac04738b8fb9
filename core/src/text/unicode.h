// Unicode helpers shared by every module that matches text: the White_Space
// property, trimming by it, and root-locale lower-casing (ICU).
#pragma once

#include <string>
#include <string_view>

namespace ostrakon::text {

// Whether `cp` has the Unicode White_Space property (space, tab, line breaks,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool is_white_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing in the root locale (so "İ" becomes "i̇", and no
// Turkish or Lithuanian rules apply). Ill-formed UTF-8 is passed through.
std::string lower_case(std::string_view text);

// Russian prints ё mostly as е, so a search treats the two as one letter:
// ё (U+0451) becomes е (U+0435) and Ё (U+0401) becomes Е (U+0415), in place;
// every other byte stays, й included. SQLite's diacritic folding covers
// Latin letters only (a decomposed е with U+0308 it already folds).
void fold_yo(std::string& text);
// Whether fold_yo would change `text`.
bool has_yo(std::string_view text);

}  // namespace ostrakon::text
