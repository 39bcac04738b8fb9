/*
 * Turns UID set text into ranges, and ranges into single UIDs under a caller's limit.
 * parse_uid_set keeps '*' as 0; expand_uid_set refuses such a range, while vanished_uids resolves
 * it from UIDNEXT. Both check a range's size before listing it, since a few characters can name
 * billions of UIDs.
 */
#include "imap/uid_set.h"

#include <algorithm>

namespace ostrakon::imap {
namespace {

// One end of a range: a UID, or '*' (kept as 0).
bool read_end(std::string_view s, uint32_t& v) {
  if (s == "*") {
    v = 0;
    return true;
  }
  // Ten digits at most keep n far from 64-bit overflow, so the 32-bit check below sees the true
  // value.
  if (s.empty() || s.size() > 10) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n == 0 || n > 0xFFFFFFFFu) return false;
  v = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

std::optional<std::vector<UidRange>> parse_uid_set(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<UidRange> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    size_t colon = piece.find(':');
    uint32_t a = 0, b = 0;
    if (colon == std::string_view::npos) {
      if (!read_end(piece, a)) return std::nullopt;
      b = a;
    } else if (!read_end(piece.substr(0, colon), a) || !read_end(piece.substr(colon + 1), b)) {
      return std::nullopt;
    }
    if (a == 0 || b == 0) {
      // Sorting here would treat the 0 as the lowest UID, though it stands for the highest.
      out.push_back({a, b});  // resolved once the highest UID is known
    } else {
      out.push_back({std::min(a, b), std::max(a, b)});
    }
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::vector<uint32_t> expand_uid_set(std::string_view text, size_t most) {
  auto ranges = parse_uid_set(text);
  if (!ranges) return {};
  std::vector<uint32_t> out;
  for (const auto& r : *ranges) {
    if (r.lo == 0 || r.hi == 0) return {};
    const uint64_t n = uint64_t{r.hi} - r.lo + 1;
    if (out.size() + n > most) return {};
    // The counter is 64-bit because a 32-bit one would wrap at hi 4294967295 and never end the
    // loop.
    for (uint64_t u = r.lo; u <= r.hi; ++u) out.push_back(static_cast<uint32_t>(u));
  }
  return out;
}

std::optional<std::vector<uint32_t>> vanished_uids(const std::vector<UidRange>& ranges,
                                                   uint32_t uidnext, size_t most) {
  const uint32_t top = uidnext > 0 ? uidnext - 1 : 0xFFFFFFFFu;
  std::vector<uint32_t> out;
  size_t budget = most;
  for (UidRange r : ranges) {
    if (r.lo == 0 || r.hi == 0) {  // a '*' end
      // Unknown, or below UIDNEXT 1 where no UID exists: it names none.
      if (uidnext <= 1) continue;
      // With uidnext 10, "12:*" becomes 9..12, and the cut below leaves just 9.
      uint32_t a = r.lo ? r.lo : top, b = r.hi ? r.hi : top;
      r = {std::min(a, b), std::max(a, b)};
    }
    uint32_t hi = std::min(r.hi, top);
    // A range wholly above top has lo > hi, where the subtraction would wrap, hence the guard.
    // With budget 3, 5..7 passes (2 < 3) and 5..8 is refused.
    if (r.lo <= hi && hi - r.lo >= budget) return std::nullopt;
    for (uint64_t u = r.lo; u <= hi; ++u) out.push_back(static_cast<uint32_t>(u));
    if (r.lo <= hi) budget -= hi - r.lo + 1;
  }
  return out;
}

}  // namespace ostrakon::imap
