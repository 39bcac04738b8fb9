// Uploaded avatar bytes → stored PNG. Whatever arrives, the result is a PNG
// that fits within 256 × 256 or one of the avatar error texts; never a crash,
// a hang or a decode beyond the limits.
#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/avatar.h"
#include "error/core_error.h"

namespace {

void start_vips() {
  static const bool started = [] {
    if (vips_init("avatar_image_fuzz") != 0) std::abort();
    // One thread and no cache: leak checks see everything released.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    std::atexit([] { vips_shutdown(); });
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_vips();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string png;
  try {
    png = ostrakon::accounts::make_avatar_png(input);
  } catch (const ostrakon::CoreError& e) {
    const std::string_view text = e.what();
    if (text.rfind("invalid argument: avatar: ", 0) != 0) std::abort();
    return 0;
  }
  if (ostrakon::accounts::sniff_image_format(png) != ostrakon::accounts::ImageFormat::Png) {
    std::abort();
  }
  VipsImage* out = nullptr;
  if (vips_pngload_buffer(png.data(), png.size(), &out, nullptr) != 0) std::abort();
  const bool fits = vips_image_get_width(out) <= ostrakon::accounts::kAvatarSide &&
                    vips_image_get_height(out) <= ostrakon::accounts::kAvatarSide;
  g_object_unref(out);
  if (!fits) std::abort();
  return 0;
}
