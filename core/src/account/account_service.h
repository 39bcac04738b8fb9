// The keeper of the cloud session: which account server to talk to, and the
// session secrets in the engine's secret store. The engine object owns one,
// shared by reference count.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/kdf_params.h"
#include "model/types.h"

namespace ostrakon::account {

class AccountService {
 public:
  // No base address and no data key yet.
  AccountService(std::shared_ptr<SecretStore> secrets, KdfParams kdf_params);
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // The start-up address of the account server. A text that is blank after
  // trimming, or none, leaves the service without one; any other text is
  // kept exactly as given (the client strips a trailing "/" itself).
  void set_base_url(const std::optional<std::string>& url);
  std::optional<std::string> configured_url() const;

  const KdfParams& kdf_params() const { return kdf_params_; }
  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

 private:
  std::shared_ptr<SecretStore> secrets_;
  // Held only to copy or replace the value, never across a store call.
  mutable std::mutex url_mutex_;
  std::optional<std::string> configured_url_;
  KdfParams kdf_params_;
};

}  // namespace ostrakon::account
