// The canonical form of an e-mail address: every comparison, look-up and
// stored key of an address in the engine uses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"

namespace ostrakon::identity {

using text::is_white_space;
using text::lower_case;
using text::trim_white_space;

// Trims, removes every leading "<" and every trailing ">", trims again,
// lower-cases, and writes the domain after the last "@" in its IDNA ASCII
// form (kept as it was when the conversion fails). With `strip_plus` the local
// part is cut at its first "+"; the engine itself always keeps plus tags.
// Never fails.
std::string normalize_address(std::string_view address, bool strip_plus);

// Every element through normalize_address with plus tags kept.
std::vector<std::string> normalize_address_list(const std::vector<std::string>& addresses);

}  // namespace ostrakon::identity
