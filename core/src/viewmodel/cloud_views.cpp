/*
 * Copies the cloud client's replies field by field into the records the interface reads, with no
 * call to the store. Two fields take more than a copy: a device is marked current by comparing
 * ids, and an account status holds a converted subscription when there is one.
 */
#include "viewmodel/cloud_views.h"

namespace ostrakon::viewmodel {

std::vector<DeviceVm> to_device_vms(const std::vector<cloud::DeviceResp>& devices,
                                    const std::optional<std::string>& current_id) {
  std::vector<DeviceVm> out;
  out.reserve(devices.size());
  for (const auto& d : devices) {
    // Without a stored id no device is current; has_value comes first because an empty optional
    // must not be dereferenced.
    out.push_back({.id = d.id,
                   .name = d.name,
                   .platform = d.platform,
                   .created_at = d.created_at,
                   .last_seen_at = d.last_seen_at,
                   .is_current = current_id.has_value() && *current_id == d.id});
  }
  return out;
}

SubscriptionVm to_subscription_vm(const cloud::SubscriptionResp& s) {
  return {.plan = s.plan,
          .status = s.status,
          .is_beta = s.is_beta,
          .price_cents = s.price_cents,
          .currency = s.currency,
          .current_period_end = s.current_period_end,
          .cancel_at_period_end = s.cancel_at_period_end};
}

AccountStatusVm to_account_status_vm(const cloud::AccountStatus& s) {
  AccountStatusVm vm;
  vm.configured = s.configured;
  vm.linked = s.linked;
  vm.email = s.email;
  if (s.subscription) vm.subscription = to_subscription_vm(*s.subscription);
  vm.last_sync_at = s.last_sync_at;
  return vm;
}

}  // namespace ostrakon::viewmodel
