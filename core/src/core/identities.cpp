// The identity operations: the correspondents' list, renames, merge
// proposals, merges, splits and the remote-image permission.
#include <string>
#include <utility>

#include "core/core.h"
#include "grouping/merge.h"
#include "identity/graph.h"
#include "identity/normalize.h"
#include "runtime/blocking.h"
#include "store/identities.h"
#include "viewmodel/builders.h"

namespace ostrakon::core {

std::vector<viewmodel::IdentityVm> Core::list_identities() const {
  auto store = store_;
  return runtime::blocking([&] {
    auto spam_only = store->spam_only_identity_ids();
    auto identities = store->list_identities();
    // All addresses in one statement: tens of thousands of identities would
    // otherwise cost one query each.
    auto addresses = store->with_conn([](store::Conn& c) { return store::address_summaries(c); });
    return viewmodel::build_identity_vms(std::move(identities), spam_only, std::move(addresses));
  });
}

void Core::rename_identity(const IdentityId& id, std::string_view name) const {
  const std::string trimmed(identity::trim_white_space(name));
  if (trimmed.empty()) throw CoreError::invalid_argument("empty identity name");
  auto store = store_;
  runtime::blocking([&] { store->set_identity_name(id, trimmed); });
  // The interface reloads its lists on this; it must see the stored name.
  events_.emit(event::AccountsChanged{});
}

std::vector<viewmodel::MergeCandidateVm> Core::merge_candidates(const IdentityId& id) const {
  auto store = store_;
  return runtime::blocking([&] {
    std::vector<viewmodel::MergeCandidateVm> out;
    for (const auto& pair : identity::merge_candidates(*store)) {
      const IdentityId* other = nullptr;
      if (pair.identity_a == id)
        other = &pair.identity_b;
      else if (pair.identity_b == id)
        other = &pair.identity_a;
      else
        continue;
      auto candidate = store->get_identity(*other);
      if (!candidate) continue;
      auto addresses = store->list_addresses(*other);
      viewmodel::MergeCandidateVm vm;
      vm.identity_id = candidate->id;
      vm.name = candidate->canonical_name;
      vm.address = addresses.empty() ? std::string() : addresses.front().address_normalized;
      vm.reason = pair.reason;
      out.push_back(std::move(vm));
    }
    return out;
  });
}

void Core::merge_identities(const IdentityId& from, const IdentityId& into) const {
  auto store = store_;
  const auto own = normalized_self_set();
  const std::string group = "manual-" + into.text();
  runtime::blocking([&] { grouping::merge_identities(*store, from, into, group, own); });
}

IdentityId Core::split_identity(const std::string& address,
                                const std::optional<std::string>& display_name) const {
  // A blank address would become an identity with no name and no address
  // anyone can write to.
  if (identity::trim_white_space(address).empty())
    throw CoreError::invalid_argument("empty address");
  auto store = store_;
  return runtime::blocking(
      [&] { return identity::split(*store, address, display_name, now_millis()); });
}

void Core::set_allow_remote_images(const IdentityId& id, bool allow) const {
  auto store = store_;
  runtime::blocking([&] { store->set_identity_allow_remote_images(id, allow); });
}

}  // namespace ostrakon::core
