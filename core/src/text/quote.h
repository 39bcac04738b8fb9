// Text in double quotes with escapes, as diagnostics quote stored values.
#pragma once

#include <string>
#include <string_view>

namespace ostrakon::text {

std::string debug_quote(std::string_view text);

}  // namespace ostrakon::text
