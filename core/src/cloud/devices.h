// The account's devices and subscription as the interface sees them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/client.h"
#include "viewmodel/view_models.h"

namespace ostrakon::cloud {

// In the server's order; "isCurrent" only for the device whose id equals the
// stored one byte for byte.
std::vector<viewmodel::DeviceVm> to_device_vms(const std::vector<DeviceResp>& devices,
                                               const std::optional<std::string>& current_id);

viewmodel::SubscriptionVm to_subscription_vm(const SubscriptionResp& s);

}  // namespace ostrakon::cloud
