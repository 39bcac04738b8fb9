// The bridge from an engine operation to its store and file work. That work
// runs on the calling worker (commands already run on the pool, off the
// window's thread); the bridge gives every failure the engine's error form.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "error/core_error.h"

namespace ostrakon::runtime {

// fn() on this thread. A CoreError passes unchanged; anything else thrown
// becomes CoreError::invalid_argument "blocking task join error: {}" with
// the exception's text, as a job that could not finish.
template <typename F>
auto blocking(F&& fn) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(fn)();
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw CoreError::invalid_argument(std::string("blocking task join error: ") + e.what());
  } catch (...) {
    throw CoreError::invalid_argument("blocking task join error: unknown exception");
  }
}

}  // namespace ostrakon::runtime
