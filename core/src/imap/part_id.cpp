/*
 * Checks a part id piece by piece and, separately, splits a checked one into its numbers.
 */
#include "imap/part_id.h"

namespace ostrakon::imap {

bool valid_part_id(std::string_view id) {
  if (id.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = id.find('.', start);
    std::string_view piece =
        id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    // Ten digits keep n far below the 64-bit limit, so the range check after the loop sees the
    // true value: 4294967296 is refused, 4294967295 passes.
    if (piece.empty() || piece.size() > 10) return false;
    uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<uint32_t> part_path(std::string_view id) {
  std::vector<uint32_t> out;
  // Nothing is checked here: a character other than a digit or dot would give a wrong number.
  uint64_t n = 0;
  for (char c : id) {
    if (c == '.') {
      out.push_back(static_cast<uint32_t>(n));
      n = 0;
    } else {
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  out.push_back(static_cast<uint32_t>(n));
  return out;
}

}  // namespace ostrakon::imap
