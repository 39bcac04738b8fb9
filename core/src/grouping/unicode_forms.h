// Unicode white space and lower-casing as subjects and names are compared
// here: White_Space for trimming and splitting, ICU root-locale lower case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::grouping::text_forms {

std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);
// Runs of non-white-space, as views into the text.
std::vector<std::string_view> words(std::string_view s);
std::string lower(std::string_view s);

}  // namespace ostrakon::grouping::text_forms
