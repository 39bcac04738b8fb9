// Which identities look like one person: equal names (trimmed, lower-cased)
// and a shared address domain. The store-free half of the merge suggestions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/types.h"

namespace ostrakon::identity {

struct MergeCandidate {
  IdentityId identity_a;
  IdentityId identity_b;
  std::string reason;

  friend bool operator==(const MergeCandidate&, const MergeCandidate&) = default;
};

// Canonical addresses of one identity.
using AddressesOf = std::function<std::vector<std::string>(const IdentityId&)>;

// Pairs (a before b in the given order) of regular identities with the same
// non-empty name form and a common domain, in pair order. Addresses are asked
// for only where two names match, each identity at most once.
std::vector<MergeCandidate> pair_merge_candidates(const std::vector<Identity>& identities,
                                                  const AddressesOf& addresses_of);

}  // namespace ostrakon::identity
