/*
 * Builds and queries the list of the user's own addresses; normalizing on the way in lets the
 * look-up be plain text equality.
 */
#include "identity/self_set.h"

#include <algorithm>

#include "identity/normalize.h"

namespace ostrakon::identity {

SelfSet SelfSet::from_addresses(const std::optional<std::string>& first,
                                const std::vector<std::string>& rest) {
  std::vector<std::string> out;
  out.reserve(rest.size() + 1);
  // Without a first address the set holds just the aliases; duplicates are kept.
  if (first) out.push_back(normalize_address(*first, false));
  for (const auto& a : rest) out.push_back(normalize_address(a, false));
  return SelfSet(std::move(out));
}

bool SelfSet::contains(std::string_view canonical) const {
  return std::find(addresses_.begin(), addresses_.end(), canonical) != addresses_.end();
}

}  // namespace ostrakon::identity
