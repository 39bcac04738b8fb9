// The user's own addresses in canonical form. An identity created for one of
// them is the user's own and never becomes a correspondent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::identity {

class SelfSet {
 public:
  SelfSet() = default;
  // Takes addresses that are already canonical (the facade builds them with
  // normalize_address_list from every account).
  explicit SelfSet(std::vector<std::string> canonical) : addresses_(std::move(canonical)) {}

  // One account's set: its own address first, then its aliases, each put
  // through normalize_address with plus tags kept.
  static SelfSet from_addresses(const std::optional<std::string>& first,
                                const std::vector<std::string>& rest);

  // Exact equality with one of the canonical texts; pass a canonical address.
  bool contains(std::string_view canonical) const;

  const std::vector<std::string>& addresses() const { return addresses_; }
  bool empty() const { return addresses_.empty(); }

 private:
  std::vector<std::string> addresses_;
};

}  // namespace ostrakon::identity
