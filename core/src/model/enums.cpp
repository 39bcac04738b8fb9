/*
 * Turns a column's enum name and its unrecognised text, quoted for display, into a thrown
 * CoreError.
 */
#include "model/enums.h"

#include <fmt/format.h>

#include "error/core_error.h"

namespace ostrakon {

void throw_invalid_enum_column(std::string_view enum_name, std::string_view text) {
  throw CoreError::database(fmt::format("invalid {} value {}", enum_name, debug_quote(text)));
}

}  // namespace ostrakon
