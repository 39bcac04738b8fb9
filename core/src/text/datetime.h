// Mail date-times as milliseconds since the Unix epoch: the RFC 2822 Date
// header and the RFC 3501 INTERNALDATE.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrakon::text {

// "[Mon, ]5 Jan 2024 10:20[:30[.123]] +0300" with its zone applied; also the
// obsolete forms (two- or three-digit years, named and military zones,
// comments, no zone at all meaning UTC). Fractions are truncated to whole
// milliseconds; the weekday is not checked. None when the text does not parse.
std::optional<int64_t> parse_rfc2822_date(std::string_view text);

// "05-Jan-2024 10:20:30 +0300" (day may be space-padded, quotes optional).
std::optional<int64_t> parse_internaldate(std::string_view text);

// Milliseconds of a civil UTC date-time; no range checks.
int64_t civil_to_millis(int year, int month, int day, int hour, int minute, int second);

}  // namespace ostrakon::text
