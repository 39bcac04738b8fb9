// Key-derivation parameters as a server sends them: whatever the text, the
// reader either refuses it or gives parameters that, written and read back,
// are the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/crypto.h"
#include "json/strict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrakon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cloud::crypto::KdfParams params;
  try {
    params = cloud::crypto::kdf_params_from_json(json::parse(text));
  } catch (const json::Error&) {
    return 0;
  }
  const std::string written = json::dump(cloud::crypto::to_json(params));
  if (cloud::crypto::kdf_params_from_json(json::parse(written)) != params) std::abort();
  return 0;
}
