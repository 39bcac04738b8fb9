#include "core/core.h"
#include "runtime/blocking.h"

namespace ostrakon::core {

std::vector<AccountId> Core::account_ids() const {
  auto store = store_;
  return runtime::blocking([&] {
    std::vector<AccountId> ids;
    for (auto& account : store->list_accounts()) ids.push_back(std::move(account.id));
    return ids;
  });
}

}  // namespace ostrakon::core
