/*
 * Groups identities by trimmed, lower-cased name, then pairs those in a group whose address
 * domains overlap. Domain sets are filled through the callback on first need and reused for later
 * pairs. Pairs are held as list positions until the end, which lets a sort undo the arbitrary
 * order of the hash map.
 */
#include "identity/merge_pairs.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "identity/normalize.h"

namespace ostrakon::identity {

std::vector<MergeCandidate> pair_merge_candidates(const std::vector<Identity>& identities,
                                                  const AddressesOf& addresses_of) {
  // Only identities with equal name forms can pair, so grouping by the form
  // replaces the comparison of every pair; indices keep the list order.
  std::unordered_map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < identities.size(); ++i) {
    if (identities[i].is_self) continue;
    auto form = identity::lower_case(identity::trim_white_space(identities[i].canonical_name));
    // Without this, identities with blank names would share one group and pair on the domain
    // alone.
    if (form.empty()) continue;
    groups[std::move(form)].push_back(i);
  }

  std::unordered_map<size_t, std::unordered_set<std::string>> domains;
  auto domains_of = [&](size_t i) -> const std::unordered_set<std::string>& {
    auto [it, inserted] = domains.try_emplace(i);
    if (inserted) {
      for (const auto& address : addresses_of(identities[i].id)) {
        if (auto at = address.rfind('@'); at != std::string::npos) it->second.insert(address.substr(at + 1));
      }
    }
    return it->second;
  };

  std::vector<std::pair<size_t, size_t>> pairs;
  for (const auto& [form, members] : groups) {
    for (size_t x = 0; x < members.size(); ++x) {
      for (size_t y = x + 1; y < members.size(); ++y) {
        // The second call may insert into the map while this reference is held; unordered_map
        // keeps references to its elements valid across a rehash.
        const auto& a = domains_of(members[x]);
        const auto& b = domains_of(members[y]);
        const auto& small = a.size() <= b.size() ? a : b;
        const auto& large = a.size() <= b.size() ? b : a;
        if (std::any_of(small.begin(), small.end(), [&](const auto& d) { return large.count(d) > 0; })) {
          pairs.emplace_back(members[x], members[y]);
        }
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());

  std::vector<MergeCandidate> out;
  out.reserve(pairs.size());
  for (auto [i, j] : pairs) {
    out.push_back({identities[i].id, identities[j].id,
                   fmt::format("одинаковое имя «{}» и общий домен", identities[i].canonical_name)});
  }
  return out;
}

}  // namespace ostrakon::identity
