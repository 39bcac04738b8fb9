// Hostile and remote-content HTML with what the sanitiser must make of it;
// shared by the unit table and the real-browser check. "{C}" stands for the
// origin of a server that must never be contacted (the canary).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrakon::testing {

struct HtmlVector {
  const char* name;
  const char* html;
  const char* expected;  // with remote images blocked
  uint32_t blocked;
};

const std::vector<HtmlVector>& html_vectors();

// `text` with every "{C}" replaced by `origin`.
std::string with_canary(const std::string& text, const std::string& origin);

}  // namespace ostrakon::testing
