// The cloud account's session, devices and subscription as the interface
// sees them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/account_service.h"
#include "cloud/client.h"
#include "viewmodel/view_models.h"

namespace ostrakon::viewmodel {

// In the server's order; "isCurrent" only for the device whose id equals the
// stored one byte for byte.
std::vector<DeviceVm> to_device_vms(const std::vector<cloud::DeviceResp>& devices,
                                    const std::optional<std::string>& current_id);

SubscriptionVm to_subscription_vm(const cloud::SubscriptionResp& s);

AccountStatusVm to_account_status_vm(const cloud::AccountStatus& s);

}  // namespace ostrakon::viewmodel
