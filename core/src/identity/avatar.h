// The avatar colour of an address: an index into the interface's palette of
// twelve colours. The interface computes the same function on its side, so
// both must agree bit for bit (shared vectors in core/tests/identity).
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrakon::identity {

constexpr int32_t kAvatarPaletteSize = 12;

// 1 to 12: 32-bit FNV-1a over the UTF-16 code units of the trimmed,
// lower-cased text, modulo the palette size, plus one. No bracket removal and
// no IDNA, so a bracketed form gives another colour than the plain address.
int32_t avatar_index(std::string_view address);

}  // namespace ostrakon::identity
