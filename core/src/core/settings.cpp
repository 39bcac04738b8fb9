/*
 * Saves the settings record inside runtime::blocking, through a local copy of the store pointer.
 */
#include "core/core.h"
#include "runtime/blocking.h"

namespace ostrakon::core {

void Core::update_settings(const settings::Settings& s) const {
  auto store = store_;
  runtime::blocking([&] { store->update_settings(s); });
}

}  // namespace ostrakon::core
