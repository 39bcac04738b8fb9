/*
 * Maps an address to a palette index by hashing its trimmed, lower-cased form one UTF-16 unit at a
 * time.
 */
#include "identity/avatar.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "identity/normalize.h"

namespace ostrakon::identity {
namespace {

constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

}  // namespace

int32_t avatar_index(std::string_view address) {
  const std::string text = lower_case(trim_white_space(address));
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  uint32_t hash = kFnvOffsetBasis;
  // Each 16-bit unit goes in whole, not as two bytes; the unsigned product wraps modulo 2^32.
  auto mix = [&hash](uint16_t unit) {
    hash ^= unit;
    hash *= kFnvPrime;
  };
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    // The interface sees text that went through a UTF-8 decoder, which turns
    // each ill-formed sequence into U+FFFD.
    if (cp < 0) cp = 0xFFFD;
    // Above U+FFFF a character counts as two units: U+1F600 is mixed as D83D, then DE00.
    if (U16_LENGTH(cp) == 2) {
      mix(static_cast<uint16_t>(U16_LEAD(cp)));
      mix(static_cast<uint16_t>(U16_TRAIL(cp)));
    } else {
      mix(static_cast<uint16_t>(cp));
    }
  }
  // With no units mixed, 2166136261 % 12 is 1, giving index 2.
  return static_cast<int32_t>(hash % static_cast<uint32_t>(kAvatarPaletteSize)) + 1;
}

}  // namespace ostrakon::identity
