/*
 * Two parsers turn mail date text into UTC milliseconds: a lenient one for message headers and a
 * strict one for INTERNALDATE. Both move a Cursor from left to right, so the order of the reads is
 * the grammar, and a field that fails its check ends the parse with no value. The fields then go
 * through civil_to_millis as if they were UTC, and the offset from zone_offset is subtracted last.
 * Nothing is shared between calls.
 */
#include "text/datetime.h"

#include <array>

#include "text/ascii.h"

namespace ostrakon::text {
namespace {

constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kWeekdays{"mon", "tue", "wed", "thu",
                                                    "fri", "sat", "sun"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'); }

// Returns 1 to 12, or 0 for an unknown name. Callers must reject 0 before days_in_month, which
// indexes its table with m - 1.
int month_index(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (ascii_iequals(name, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text; comments in parentheses count as white space,
// as RFC 2822's CFWS says.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const { return i >= s.size(); }
  // The '\0' at the end matches no digit, letter or punctuation tested here, so callers can peek
  // without a bounds check.
  char peek() const { return at_end() ? '\0' : s[i]; }
  void skip_space() {
    while (!at_end()) {
      const char c = s[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
      } else if (c == '(') {
        int depth = 0;
        while (!at_end()) {
          // A backslash quotes the next character, so "\)" inside a comment does not close it.
          if (s[i] == '\\' && i + 1 < s.size()) {
            i += 2;
            continue;
          }
          if (s[i] == '(') ++depth;
          // Comments nest: only the parenthesis that brings depth back to 0 ends the skip. An
          // unclosed comment swallows the rest of the text.
          if (s[i] == ')' && --depth == 0) {
            ++i;
            break;
          }
          ++i;
        }
      } else {
        break;
      }
    }
  }
  // Up to `max` digits; -1 when there is none.
  int number(int min_digits, int max_digits, int* digits_read = nullptr) {
    int value = 0, n = 0;
    while (!at_end() && is_digit(s[i]) && n < max_digits) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    // Set even when the result is -1. The count tells "24" from "0024", which have the same value.
    if (digits_read != nullptr) *digits_read = n;
    if (n < min_digits) return -1;
    // A longer run is refused, not split: "123" with a maximum of 2 gives -1, not 12 with a 3 left
    // over.
    if (!at_end() && is_digit(s[i])) return -1;  // too many digits
    return value;
  }
  std::string_view word() {
    const std::size_t start = i;
    while (!at_end() && is_alpha(s[i])) ++i;
    return s.substr(start, i - start);
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
};

// Offset in minutes east of UTC, or none.
std::optional<int> zone_offset(Cursor& c) {
  if (c.peek() == '+' || c.peek() == '-') {
    const int sign = c.peek() == '-' ? -1 : 1;
    ++c.i;
    int digits = 0;
    const int hhmm = c.number(4, 4, &digits);
    // The last two digits are minutes, so "+0360" is refused, while "+0330" gives 3 * 60 + 30 =
    // 210.
    if (hhmm < 0 || hhmm % 100 >= 60) return std::nullopt;
    return sign * ((hhmm / 100) * 60 + hhmm % 100);
  }
  const std::string_view name = c.word();
  if (name.empty()) return std::nullopt;
  struct Named {
    std::string_view name;
    int hours;
  };
  constexpr Named kNamed[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},
                              {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
                              {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  for (const auto& n : kNamed) {
    if (ascii_iequals(name, n.name)) return n.hours * 60;
  }
  // Other military letters: RFC 2822 says their meaning was never reliable
  // and they are to be taken as "-0000".
  if (name.size() == 1 && ascii_lower(name[0]) != 'j') return 0;
  return std::nullopt;
}

}  // namespace

int64_t civil_to_millis(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date (Howard Hinnant's algorithm).
  const int y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted by 399 first to round down; yoe
  // then stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Years start in March here, which puts the leap day last. For 5 January 2024, y is 2023, doy is
  // 306 + 4 = 310, doe is 8710 and days comes to 19727.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL;
}

std::optional<int64_t> parse_rfc2822_date(std::string_view text) {
  Cursor c{text};
  c.skip_space();
  if (is_alpha(c.peek())) {
    const std::string_view day_name = c.word();
    bool known = false;
    // Only the first three letters count, so "Mon" and "Monday" both pass.
    for (const auto w : kWeekdays) known = known || ascii_iequals(day_name.substr(0, 3), w);
    if (!known) return std::nullopt;
    c.skip_space();
    c.take(',');
    c.skip_space();
  }
  const int day = c.number(1, 2);
  if (day < 1) return std::nullopt;
  c.skip_space();
  c.take('-');  // "5-Jan-2024" turns up now and then
  const int month = month_index(c.word().substr(0, 3));
  if (month == 0) return std::nullopt;
  c.skip_space();
  c.take('-');
  int year_digits = 0;
  int year = c.number(2, 4, &year_digits);
  if (year < 0) return std::nullopt;
  // Two digits pivot at 50: "49" is 2049 and "50" is 1950. Three digits count from 1900, so "124"
  // is 2024.
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  if (year_digits == 3) year += 1900;
  // Must follow the year expansion, since 29 February depends on the full year.
  if (day > days_in_month(year, month)) return std::nullopt;
  c.skip_space();
  const int hour = c.number(1, 2);
  c.skip_space();
  if (hour < 0 || hour > 23 || !c.take(':')) return std::nullopt;
  c.skip_space();
  const int minute = c.number(2, 2);
  if (minute < 0 || minute > 59) return std::nullopt;
  c.skip_space();
  int second = 0;
  int millis = 0;
  if (c.take(':')) {
    c.skip_space();
    second = c.number(2, 2);
    // Second 60 is not clamped; the sum carries it into the next minute.
    if (second < 0 || second > 60) return std::nullopt;  // 60: a leap second
    if (c.take('.')) {
      int scale = 100, digits = 0;
      while (!c.at_end() && is_digit(c.peek())) {
        millis += (c.peek() - '0') * scale;
        // After three digits scale reaches 0, so further digits are consumed but add nothing:
        // ".1239" gives 123.
        scale /= 10;
        ++c.i;
        ++digits;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  c.skip_space();
  int offset = 0;
  if (!c.at_end()) {
    const auto z = zone_offset(c);
    if (!z) return std::nullopt;
    offset = *z;
    c.skip_space();
    if (!c.at_end()) return std::nullopt;
  }
  // Offsets are east of UTC, hence the subtraction: 10:20 +0300 is 07:20 UTC.
  return civil_to_millis(year, month, day, hour, minute, second) + millis -
         static_cast<int64_t>(offset) * 60000;
}

std::optional<int64_t> parse_internaldate(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  Cursor c{text};
  // Skips one padding space, as in " 5-Jan-2024"; a second one makes the day fail.
  if (c.peek() == ' ') ++c.i;
  const int day = c.number(1, 2);
  if (day < 1 || !c.take('-')) return std::nullopt;
  const std::string_view month_name = c.word();
  // Full month names are refused here, unlike in the header parser, which cuts them to three
  // letters.
  const int month = month_name.size() == 3 ? month_index(month_name) : 0;
  if (month == 0 || !c.take('-')) return std::nullopt;
  const int year = c.number(4, 4);
  if (year < 0 || day > days_in_month(year, month) || !c.take(' ')) return std::nullopt;
  const int hour = c.number(2, 2);
  if (hour < 0 || hour > 23 || !c.take(':')) return std::nullopt;
  const int minute = c.number(2, 2);
  if (minute < 0 || minute > 59 || !c.take(':')) return std::nullopt;
  const int second = c.number(2, 2);
  if (second < 0 || second > 60 || !c.take(' ')) return std::nullopt;
  // zone_offset would also accept names such as "GMT"; this check limits the zone to the numeric
  // form.
  if (c.peek() != '+' && c.peek() != '-') return std::nullopt;
  const auto offset = zone_offset(c);
  if (!offset || !c.at_end()) return std::nullopt;
  return civil_to_millis(year, month, day, hour, minute, second) -
         static_cast<int64_t>(*offset) * 60000;
}

}  // namespace ostrakon::text
