// The cloud account operations of the engine: each runs one flow of the
// account service while the caller holds the engine lock, and resets the
// remembered vault state where the session ends.
#include "core/cloud.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "core/core.h"
#include "text/charset.h"
#include "text/unicode.h"
#include "viewmodel/cloud_views.h"

namespace ostrakon::core {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives nullopt, while one set to nothing gives an empty string. The value is
  // copied because the environment's buffer may change later.
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  // The buffer is zeroed and its last byte is withheld from the call, so the name stays terminated
  // even if it is cut off without a terminator.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

// The environment value wins and is returned untrimmed; the system's host name is trimmed and
// passed over when blank. With no variable and a host name of " box ", the result is "box". Text
// that is not valid UTF-8 is skipped in both cases, and the fixed name is the last resort.
std::string device_name_from(const std::optional<std::string>& env_hostname,
                             const std::optional<std::string>& host_name) {
  if (env_hostname && text::is_utf8(*env_hostname)) return *env_hostname;
  if (host_name && text::is_utf8(*host_name)) {
    auto trimmed = text::trim_white_space(*host_name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "ostrakon";
}

cloud::DeviceInfo device_info(std::string_view platform) {
  return {device_name_from(env("HOSTNAME"), host_name()), std::string(platform), std::nullopt};
}

viewmodel::AccountStatusVm Core::account_status() const {
  return viewmodel::to_account_status_vm(account_service_->status());
}

cloud::LinkResult Core::account_link(const std::string& email, const std::string& password,
                                     const std::string& currency,
                                     const cloud::DeviceInfo& device) const {
  return account_service_->link(email, password, currency, device);
}

void Core::account_login(const std::string& email, const std::string& password,
                         const cloud::DeviceInfo& device) const {
  account_service_->login(email, password, device);
}

void Core::account_recover(const std::string& email, const std::string& recovery_code,
                           const std::string& new_password) const {
  account_service_->recover(email, recovery_code, new_password);
}

void Core::account_change_password(const std::string& email, const std::string& current_password,
                                   const std::string& new_password,
                                   const cloud::DeviceInfo& device) const {
  account_service_->change_password(email, current_password, new_password, device);
}

void Core::account_delete(const std::string& email, const std::string& password) const {
  account_service_->delete_account(email, password);
  // Reached only when the deletion did not throw; after a failure, such as a refused password, the
  // sync state is kept.
  forget_sync_state();
}

void Core::account_logout() const {
  account_service_->logout();
  // As with deletion, the state is dropped only once logout has returned.
  forget_sync_state();
}

std::vector<viewmodel::DeviceVm> Core::account_devices() const {
  // The locally stored device id goes to the view builder together with the list from the service.
  const auto current = account_service_->secret(cloud::kSecretDevice);
  return viewmodel::to_device_vms(account_service_->devices(), current);
}

void Core::account_revoke_device(const std::string& device_id) const {
  const auto current = account_service_->secret(cloud::kSecretDevice);
  // Decided before the revocation, while the local device id is still at hand. With no stored id,
  // the revoked device counts as another one.
  const bool this_device = current && *current == device_id;
  account_service_->revoke_device(device_id);
  // Revoking another device leaves this one's session and sync state alone.
  if (!this_device) return;
  // Revoking this very device ends its own session, so the local account data goes as well,
  // followed by the sync state. Both wait until revoke_device has returned, so a failed call
  // changes nothing here.
  account_service_->forget_local();
  forget_sync_state();
}

viewmodel::SubscriptionVm Core::subscription_get() const {
  return viewmodel::to_subscription_vm(account_service_->subscription());
}

viewmodel::SubscriptionVm Core::subscription_cancel() const {
  // The view is built from the cancel call's own result, so the caller gets the new state without
  // asking again; resuming works the same way.
  return viewmodel::to_subscription_vm(account_service_->cancel_subscription());
}

viewmodel::SubscriptionVm Core::subscription_resume() const {
  return viewmodel::to_subscription_vm(account_service_->resume_subscription());
}

}  // namespace ostrakon::core
