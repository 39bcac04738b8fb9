// Helpers shared by the account tests: hex text, and catching the account
// error an operation throws.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/cloud_error.h"

namespace ostrakon::cloud::test {

std::string hex(std::string_view bytes);
std::string unhex(std::string_view text);

// The account error `fn` throws as CoreError, or nullopt when it returns.
// Any other exception fails the test.
std::optional<CloudError> account_error_of(const std::function<void()>& fn);

// The display text of the CoreError `fn` throws ("" when it returns).
std::string error_text_of(const std::function<void()>& fn);

}  // namespace ostrakon::cloud::test
