/*
 * Copies the server's device and subscription replies field by field into the view models, working
 * out only which device is the current one.
 */
#include "cloud/devices.h"

namespace ostrakon::cloud {

std::vector<viewmodel::DeviceVm> to_device_vms(const std::vector<DeviceResp>& devices,
                                               const std::optional<std::string>& current_id) {
  std::vector<viewmodel::DeviceVm> out;
  out.reserve(devices.size());
  for (const auto& d : devices) {
    // Values are matched by position, so their order must follow DeviceVm. Without a stored id no
    // device is current.
    out.push_back({d.id, d.name, d.platform, d.created_at, d.last_seen_at,
                   current_id.has_value() && *current_id == d.id});
  }
  return out;
}

viewmodel::SubscriptionVm to_subscription_vm(const SubscriptionResp& s) {
  return {s.plan,
          s.status,
          s.is_beta,
          s.price_cents,
          s.currency,
          s.current_period_end,
          s.cancel_at_period_end};
}

}  // namespace ostrakon::cloud
