// The settings vault: one encrypted copy of the settings per cloud account,
// shared by the account's devices. Here are the blob and its two base64
// pieces, the settings that never leave this device, and the three-way merge
// that reconciles two devices' changes against their last common copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/crypto.h"
#include "cloud/vault_transport.h"
#include "settings/settings.h"

namespace ostrakon::cloud {

// A vault as read: its decrypted plaintext and the server's version.
struct VaultBlob {
  crypto::SecretBytes plaintext;
  int64_t version = 0;
};

// The outcome of writing the vault.
struct VaultPush {
  struct Saved {
    int64_t version = 0;
  };
  // Refused; the server's current plaintext and version instead.
  struct Conflict {
    crypto::SecretBytes plaintext;
    int64_t version = 0;
  };

  std::variant<Saved, Conflict> outcome;
};

// The wire pieces of a blob.
struct BlobPieces {
  std::string ciphertext;  // base64 of bytes 12 to the end
  std::string nonce;       // base64 of bytes 0 to 11
};

// Format "vault-блоб короче nonce" for a blob under 12 bytes.
BlobPieces split_blob(std::string_view blob);

// Decodes and decrypts a server's vault: Format for a bad nonce (checked
// before the ciphertext is decoded), a bad ciphertext or one shorter than
// its tag; Decrypt for a wrong key or altered bytes.
crypto::SecretBytes open_blob(std::string_view enc_key, const VaultResp& resp);

// The settings with the device-local ones blanked (notifyAccounts empty,
// encryptLocalDb false): what may leave this device.
settings::Settings strip_local(const settings::Settings& s);

// The merged settings with this device's own local settings put back.
settings::Settings merge_from_server(settings::Settings merged, const settings::Settings& current);

// The muted addresses merged one by one against the base (compared as the
// mute applies them: trimmed, lower-cased): an address added on either side
// stays, one removed on either side stays removed. Ours in our order, then
// the server's additions in its order.
std::vector<std::string> merge_muted_addresses(const std::vector<std::string>& base,
                                               const std::vector<std::string>& local,
                                               const std::vector<std::string>& server);

// Per top-level setting against the last shared copy: a setting changed only
// here keeps our value, one changed on the server (alone or on both sides)
// takes the server's; values are compared whole, but for the muted
// addresses, merged one by one (merge_muted_addresses). Without a base the
// server's copy wins. Never fails.
settings::Settings three_way_merge(const std::optional<settings::Settings>& base,
                                   const settings::Settings& local,
                                   const settings::Settings& server);

// `merged` with every setting that changed from `before` to `after` taken
// from `after` (the muted addresses added or removed in between applied to
// it): a change made while a merge was on its way wins over the merge, as
// it would had it come after it.
settings::Settings keep_later_changes(const settings::Settings& before,
                                      const settings::Settings& after, settings::Settings merged);

}  // namespace ostrakon::cloud
