// Argon2id cost parameters of the cloud account's key material.
#pragma once

#include <cstdint>

namespace ostrakon::cloud {

struct KdfParams {
  uint32_t m_cost = 0;  // memory in KiB
  uint32_t t_cost = 0;  // passes
  uint32_t p_cost = 0;  // lanes

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// What the device uses for material it makes itself (registration, password
// change, recovery); an existing account's material always uses the
// parameters the server returns for it.
inline constexpr KdfParams kDeviceKdfParams{65536, 3, 4};

}  // namespace ostrakon::cloud
