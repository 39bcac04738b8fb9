/*
 * Builds ULID text: the time fills the first 6 bytes and kernel randomness the other 10, so ids
 * from different milliseconds sort by time as plain text.
 */
#include "model/ids.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "model/types.h"

namespace ostrakon {
namespace {

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

void fill_random(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    // The call may be interrupted or return fewer bytes than asked, so the loop continues from
    // `done`.
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace

std::string generate_ulid_at(int64_t millis) {
  // 128 bits: 48 of time, 80 of randomness, written big-endian in 5-bit groups
  // (the first character carries only the top 3 bits).
  std::array<uint8_t, 16> bytes{};
  // Keeps the low 48 bits; a time outside that range wraps instead of failing.
  uint64_t t = static_cast<uint64_t>(millis) & 0xFFFFFFFFFFFFULL;
  for (int i = 5; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(t & 0xFF);
    t >>= 8;
  }
  fill_random(bytes.data() + 6, 10);

  std::string out(26, '0');
  unsigned __int128 value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  // Fills from the right: 25 digits take 125 bits, leaving 3 for out[0], so it is at most '7'.
  for (int i = 25; i >= 0; --i) {
    out[i] = kCrockford[static_cast<unsigned>(value & 0x1F)];
    value >>= 5;
  }
  return out;
}

std::string generate_ulid() { return generate_ulid_at(now_millis()); }

}  // namespace ostrakon
