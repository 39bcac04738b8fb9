// The application's outlet to the interface: one named event with a JSON
// payload. The desktop host implements it over the web view; tests record.
#pragma once

#include <optional>
#include <string>

namespace ostrakon::app {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Hands the event on; the error text when it could not, else nothing.
  // Called from background threads.
  virtual std::optional<std::string> emit(const std::string& name, const std::string& json) = 0;
};

}  // namespace ostrakon::app
