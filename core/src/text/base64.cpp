/*
 * Converts bytes to padded base64 and back, three bytes to four symbols at a time. Both directions
 * rest on one alphabet: encoding indexes it, decoding uses an inverse table built from it at
 * compile time. Decoding checks the whole text first and throws Base64Error at the first fault, so
 * the conversion loop that follows needs no checks of its own.
 */
#include "text/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace ostrakon::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kInvalid = 0xFF;

// Fills the table with kInvalid first, as 0 is the value of "A". "=" stays invalid too, so the
// decoder has to treat padding separately.
constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> v{};
  for (auto& x : v) x = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}

constexpr std::array<uint8_t, 256> kValues = make_values();

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

[[noreturn]] void bad_byte(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (is_ascii_space(c)) throw Base64Error(fmt::format("white space at offset {}", at));
  throw Base64Error(fmt::format("invalid byte 0x{:02X} at offset {}", c, at));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Rounds up to whole groups of three: 1 byte gives 3 / 3 * 4 = 4 symbols, 4 bytes give 8, none
  // gives 0.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = kAlphabet[(v >> 6) & 63];
    w[3] = kAlphabet[v & 63];
    w += 4;
  }
  // One byte left: its 8 bits fill one symbol and the top of a second. "M" (0x4D) gives 19 and 16,
  // so "TQ==".
  if (i + 1 == n) {
    const uint32_t v = uint32_t{p[i]} << 16;
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = w[3] = '=';
  } else if (i + 2 == n) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = kAlphabet[(v >> 6) & 63];
    w[3] = '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const size_t n = text.size();
  // Symbols run up to the first "="; everything after it must be padding.
  size_t end = 0;
  for (; end < n && text[end] != '='; ++end)
    if (kValues[static_cast<unsigned char>(text[end])] == kInvalid) bad_byte(text, end);
  for (size_t j = end; j < n; ++j) {
    if (text[j] == '=') continue;
    if (kValues[static_cast<unsigned char>(text[j])] == kInvalid) bad_byte(text, j);
    // A valid symbol after padding, as in "TQ=A": the offset named is that of the first "=", here
    // 2.
    throw Base64Error(fmt::format("misplaced padding at offset {}", end));
  }
  const size_t pad = n - end;
  if (n % 4 != 0)
    throw Base64Error(fmt::format("missing padding: length {} is not a multiple of 4", n));
  if (pad > 2) throw Base64Error(fmt::format("misplaced padding at offset {}", end));
  // Here n is a non-zero multiple of 4 and pad at most 2, so at least two symbols precede the
  // padding and end - 1 is in range.
  if (pad > 0) {
    // The unused low bits of the last symbol must be zero, or two texts
    // would decode to the same bytes.
    const uint8_t last = kValues[static_cast<unsigned char>(text[end - 1])];
    // Two pads leave four unused bits, one pad leaves two. "TQ==" ends in Q = 16 and passes;
    // "TR==" ends in R = 17, has a low bit set and is refused.
    if ((last & (pad == 2 ? 0x0F : 0x03)) != 0)
      throw Base64Error(fmt::format("non-zero trailing bits at offset {}", end - 1));
  }

  std::string out(n / 4 * 3 - pad, '\0');
  char* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // The padded last group is kept out of the main loop, because "=" would be looked up as kInvalid
  // and spoil the bits.
  const size_t whole = pad == 0 ? n : n - 4;
  size_t i = 0;
  for (; i < whole; i += 4) {
    const uint32_t v = (uint32_t{kValues[p[i]]} << 18) | (uint32_t{kValues[p[i + 1]]} << 12) |
                       (uint32_t{kValues[p[i + 2]]} << 6) | kValues[p[i + 3]];
    w[0] = static_cast<char>(v >> 16);
    w[1] = static_cast<char>((v >> 8) & 0xFF);
    w[2] = static_cast<char>(v & 0xFF);
    w += 3;
  }
  if (pad > 0) {
    uint32_t v = (uint32_t{kValues[p[i]]} << 18) | (uint32_t{kValues[p[i + 1]]} << 12);
    if (pad == 1) v |= uint32_t{kValues[p[i + 2]]} << 6;
    w[0] = static_cast<char>(v >> 16);
    if (pad == 1) w[1] = static_cast<char>((v >> 8) & 0xFF);
  }
  return out;
}

}  // namespace ostrakon::text
