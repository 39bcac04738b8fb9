#include "account/account_service.h"

#include "text/unicode.h"

namespace ostrakon::account {

AccountService::AccountService(std::shared_ptr<SecretStore> secrets, KdfParams kdf_params)
    : secrets_(std::move(secrets)), kdf_params_(kdf_params) {}

void AccountService::set_base_url(const std::optional<std::string>& url) {
  std::optional<std::string> next;
  if (url && !text::trim_white_space(*url).empty()) next = *url;
  std::lock_guard lk(url_mutex_);
  configured_url_ = std::move(next);
}

std::optional<std::string> AccountService::configured_url() const {
  std::lock_guard lk(url_mutex_);
  return configured_url_;
}

}  // namespace ostrakon::account
