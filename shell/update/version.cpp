/*
 * Turns semantic version text into digit strings and identifier lists, and puts two parsed
 * versions in order. parse_version peels the text from its tail: build metadata first, then the
 * pre-release, then the three core numbers, and one bad piece refuses the whole text. compare
 * walks the same fields from the most to the least significant and stops at the first difference.
 * Numbers stay text all the way, so there is no integer to overflow.
 */
#include "update/version.h"

#include <algorithm>

namespace ostrakon::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::vector<std::string>> split_identifiers(std::string_view text,
                                                          bool refuse_leading_zeros) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // Without a further dot the count is npos, which takes the rest of the text. Empty text, as
    // after the "+" of "1.0.0+", gives one empty identifier and is refused.
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
    // With the flag set "01" is refused, while "0" and "0a" pass. Build metadata is split with the
    // flag off, so "001" is kept as written.
    if (refuse_leading_zeros && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::nullopt;
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::optional<std::string> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return std::string(s);
}

int sign(int v) { return (v > 0) - (v < 0); }

// Digit strings by value.
int compare_value(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    // Stops at the last character, so "000" becomes "0" and not an empty string. Once stripped,
    // more digits mean a greater value: "10" beats "9" by length alone.
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  return sign(sa.compare(sb));
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (int c = compare_value(a, b)) return c;
    // Same value: the shorter spelling (fewer leading zeros) is lower.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  return sign(a.compare(b));
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare_identifier(a[i], b[i])) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<SemVer> parse_version(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build has to go before the search for a dash, because its identifiers may hold one:
  // "1.0.0+a-b" has no pre-release.
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(rest.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = split_identifiers(rest.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  const size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(rest.substr(0, d1));
  auto minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_number(rest.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = std::move(*major);
  v.minor = std::move(*minor);
  v.patch = std::move(*patch);
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (int c = compare_value(a.major, b.major)) return c;
  if (int c = compare_value(a.minor, b.minor)) return c;
  if (int c = compare_value(a.patch, b.patch)) return c;
  const bool pa = !a.pre_release.empty(), pb = !b.pre_release.empty();
  // A pre-release comes before its release: "1.0.0-rc.1" is lower than "1.0.0". compare_lists
  // alone would say the opposite, as it puts the empty list first.
  if (pa != pb) return pa ? -1 : 1;
  if (int c = compare_lists(a.pre_release, b.pre_release)) return c;
  return compare_lists(a.build, b.build);
}

bool is_newer(std::string_view remote, std::string_view current) {
  const auto r = parse_version(remote);
  const auto c = parse_version(current);
  return r && c && compare(*r, *c) > 0;
}

}  // namespace ostrakon::update
