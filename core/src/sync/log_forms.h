// The forms sync log lines show values in: optional values as "Some(…)" or
// "None", texts quoted, flag lists as "[Seen, Flagged]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"

namespace ostrakon::sync {

std::string debug_option(const std::optional<uint64_t>& value);
std::string debug_option(const std::optional<std::string>& text);
std::string debug_flags(const std::vector<Flag>& flags);

}  // namespace ostrakon::sync
