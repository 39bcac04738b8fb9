// ASCII case for protocol words, tag and header names and addresses: only
// A-Z and a-z change; every other byte, UTF-8 included, stays as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrakon::text {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are equal but for ASCII case.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace ostrakon::text
