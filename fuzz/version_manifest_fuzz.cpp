// Manifest bodies: the reader never crashes, and no version it reads is
// newer both ways or newer than itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/strict.h"
#include "update/update.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrakon;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  update::VersionManifest m;
  try {
    m = update::read_manifest(body);
  } catch (const json::Error&) {
    // Fall back to comparing two halves of the raw input.
    m.version = std::string(body.substr(0, size / 2));
    m.url = std::string(body.substr(size / 2));
  }
  const std::string_view a = m.version, b = m.url;
  if (update::is_newer(a, a)) std::abort();
  if (update::is_newer(a, b) && update::is_newer(b, a)) std::abort();
  if (update::is_newer(a, update::kCurrentVersion) &&
      update::is_newer(update::kCurrentVersion, a)) {
    std::abort();
  }
  return 0;
}
