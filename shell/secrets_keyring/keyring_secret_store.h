// The engine's SecretStore on the desktop keychain: the freedesktop Secret
// Service (gnome-keyring, KWallet) through libsecret. One item per key, found
// by the attributes "service" and "account".
#pragma once

#include <optional>
#include <string>

#include "model/types.h"

namespace ostrakon::secrets_keyring {

inline constexpr const char* kKeyringService = "ostrakon";

// Every call is synchronous and may block while the keychain answers (it may
// prompt the user to unlock), so call it off the GUI thread. Failures throw
// CoreError (invalid argument) "keyring: {}" when the key cannot name an item
// (empty, not UTF-8), else "keyring get: {}", "keyring set: {}" or
// "keyring delete: {}". There is no fallback to a file: without a Secret
// Service every call fails.
class KeyringSecretStore final : public SecretStore {
 public:
  explicit KeyringSecretStore(std::string service = kKeyringService);

  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

}  // namespace ostrakon::secrets_keyring
