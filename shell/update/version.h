// Semantic versions as the update check compares them: major.minor.patch,
// an optional pre-release after "-" and optional build metadata after "+",
// with no leading "v" and no missing component.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::update {

// The version this program is.
inline constexpr std::string_view kCurrentVersion = "0.3.9";

struct SemVer {
  // Digits without leading zeros; compared by length, then bytes, so no
  // number is too large to order.
  std::string major, minor, patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// nullopt for any text that is not a semantic version (leading zeros in a
// number or a numeric pre-release identifier, empty identifiers, other
// characters).
std::optional<SemVer> parse_version(std::string_view text);

// -1, 0 or 1. Equal core and pre-release: no build metadata orders below
// any; identifiers in turn, numeric ones by value (at equal value fewer
// leading zeros lower) and below alphanumeric ones, which compare by bytes;
// a prefix orders lower.
int compare(const SemVer& a, const SemVer& b);

// True only when both texts parse and `remote` orders above `current`.
bool is_newer(std::string_view remote, std::string_view current);

}  // namespace ostrakon::update
