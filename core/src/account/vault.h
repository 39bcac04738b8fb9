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

#include "account/crypto.h"
#include "account/vault_transport.h"
#include "settings/settings.h"

namespace ostrakon::account {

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

// Per top-level setting against the last shared copy: a setting changed only
// here keeps our value, one changed on the server (alone or on both sides)
// takes the server's; values are compared whole (a list is one value).
// Without a base the server's copy wins. Never fails.
settings::Settings three_way_merge(const std::optional<settings::Settings>& base,
                                   const settings::Settings& local,
                                   const settings::Settings& server);

}  // namespace ostrakon::account
