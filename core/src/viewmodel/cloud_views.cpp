#include "viewmodel/cloud_views.h"

namespace ostrakon::viewmodel {

std::vector<DeviceVm> to_device_vms(const std::vector<cloud::DeviceResp>& devices,
                                    const std::optional<std::string>& current_id) {
  std::vector<DeviceVm> out;
  out.reserve(devices.size());
  for (const auto& d : devices) {
    out.push_back({d.id, d.name, d.platform, d.created_at, d.last_seen_at,
                   current_id.has_value() && *current_id == d.id});
  }
  return out;
}

SubscriptionVm to_subscription_vm(const cloud::SubscriptionResp& s) {
  return {s.plan,
          s.status,
          s.is_beta,
          s.price_cents,
          s.currency,
          s.current_period_end,
          s.cancel_at_period_end};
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
