#include "accounts/avatar.h"

#include <vips/vips.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "error/core_error.h"

namespace ostrakon::accounts {
namespace {

constexpr const char* kNotValid = "avatar: not a valid image";

bool starts_with(std::string_view data, std::string_view magic) {
  return data.size() >= magic.size() && data.substr(0, magic.size()) == magic;
}

void init_vips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = vips_init("ostrakon") == 0;
    // Every upload is a one-off: caching its operations would only keep
    // decoded copies of user images in memory.
    if (ok) vips_cache_set_max(0);
  });
  if (!ok) throw CoreError::invalid_argument(kNotValid);
}

// Owns one reference to a VipsImage.
struct Image {
  VipsImage* p = nullptr;
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (p != nullptr) g_object_unref(p);
  }
};

std::string take_vips_error() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown error" : text;
}

// The named loader of a decodable format, failing on any damage rather than
// returning a half-decoded picture. Loading reads only the header; pixels are
// decoded later.
// A JPEG can be decoded at 1/2, 1/4 or 1/8 of its size (`shrink`), which is
// many times faster than decoding it whole; the data is still read through.
int load(ImageFormat format, std::string_view data, VipsImage** out, int shrink = 1) {
  void* buf = const_cast<char*>(data.data());
  switch (format) {
    case ImageFormat::Png:
      return vips_pngload_buffer(buf, data.size(), out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    case ImageFormat::Jpeg:
      return vips_jpegload_buffer(buf, data.size(), out, "fail_on", VIPS_FAIL_ON_ERROR, "shrink",
                                  shrink, nullptr);
    case ImageFormat::WebP:
      return vips_webpload_buffer(buf, data.size(), out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    default:
      return -1;
  }
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::string_view data) {
  using namespace std::string_view_literals;
  if (starts_with(data, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(data, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (data.size() >= 12 && starts_with(data, "RIFF"sv) && data.substr(8, 4) == "WEBP"sv) {
    return ImageFormat::WebP;
  }
  if (starts_with(data, "GIF87a"sv) || starts_with(data, "GIF89a"sv)) return ImageFormat::Gif;
  if (starts_with(data, "BM"sv)) return ImageFormat::Bmp;
  if (starts_with(data, "II*\0"sv) || starts_with(data, "MM\0*"sv)) return ImageFormat::Tiff;
  // Icons and cursors.
  if (starts_with(data, "\0\0\1\0"sv) || starts_with(data, "\0\0\2\0"sv)) return ImageFormat::Ico;
  return std::nullopt;
}

std::string make_avatar_png(std::string_view image) {
  if (image.size() > kAvatarMaxInputBytes) {
    throw CoreError::invalid_argument(fmt::format("avatar: input too large ({} bytes, max {})",
                                                  image.size(), kAvatarMaxInputBytes));
  }
  if (image.empty()) throw CoreError::invalid_argument(kNotValid);
  const auto format = sniff_image_format(image);
  if (!format) throw CoreError::invalid_argument("avatar: unrecognized image format");
  if (*format != ImageFormat::Png && *format != ImageFormat::Jpeg && *format != ImageFormat::WebP) {
    throw CoreError::invalid_argument(kNotValid);
  }
  init_vips();

  Image loaded;
  if (load(*format, image, &loaded.p) != 0) {
    vips_error_clear();
    throw CoreError::invalid_argument(kNotValid);
  }
  const int width = vips_image_get_width(loaded.p);
  const int height = vips_image_get_height(loaded.p);
  const uint64_t decoded_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                                 static_cast<uint64_t>(vips_image_get_bands(loaded.p)) *
                                 vips_format_sizeof(vips_image_get_format(loaded.p));
  if (width <= 0 || height <= 0 || width > kAvatarMaxDecodeSide || height > kAvatarMaxDecodeSide ||
      decoded_bytes > kAvatarMaxDecodedBytes) {
    throw CoreError::invalid_argument(kNotValid);
  }
  const int longer = std::max(width, height);
  const bool scale = longer > kAvatarSide;
  // A large JPEG is decoded at the smallest size still at least the target.
  // The shorter side must keep a pixel too: libvips makes a thin strip
  // shrunk past its width an image of no rows, and fails an assertion on
  // it that aborts the process.
  Image reduced;
  VipsImage* source = loaded.p;
  if (scale && *format == ImageFormat::Jpeg) {
    const int shorter = std::min(width, height);
    int shrink = 8;
    while (shrink > 1 && (longer / shrink < kAvatarSide || shorter < shrink)) shrink /= 2;
    if (shrink > 1) {
      if (load(*format, image, &reduced.p, shrink) != 0) {
        vips_error_clear();
        throw CoreError::invalid_argument(kNotValid);
      }
      source = reduced.p;
    }
  }
  // Decode every pixel now, within the limits just checked, so that damage
  // anywhere in the data is a decode failure and not an encoder one.
  // Some loaders report a damaged tile only into the error buffer and still
  // hand back an image, so a message left there is a failure too.
  vips_error_clear();
  Image decoded;
  decoded.p = vips_image_copy_memory(source);
  if (decoded.p == nullptr || vips_error_buffer()[0] != '\0') {
    vips_error_clear();
    throw CoreError::invalid_argument(kNotValid);
  }

  VipsImage* to_encode = decoded.p;
  Image scaled;
  if (scale) {
    // Longer side exactly 256, the other rounded to the nearest pixel (at
    // least one) of the original size; each axis gets its own factor so
    // rounding in the resampler cannot drift a pixel.
    auto fit = [&](int side) {
      return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * kAvatarSide /
                                                      static_cast<double>(longer))));
    };
    const int out_w = width == longer ? kAvatarSide : fit(width);
    const int out_h = height == longer ? kAvatarSide : fit(height);
    const double hscale = static_cast<double>(out_w) / vips_image_get_width(decoded.p);
    const double vscale = static_cast<double>(out_h) / vips_image_get_height(decoded.p);
    if (vips_resize(decoded.p, &scaled.p, hscale, "vscale", vscale, nullptr) != 0) {
      throw CoreError::invalid_argument("avatar: png encode failed: " + take_vips_error());
    }
    to_encode = scaled.p;
  }

  void* buf = nullptr;
  size_t len = 0;
  if (vips_pngsave_buffer(to_encode, &buf, &len, nullptr) != 0) {
    throw CoreError::invalid_argument("avatar: png encode failed: " + take_vips_error());
  }
  std::string png(static_cast<const char*>(buf), len);
  g_free(buf);
  return png;
}

}  // namespace ostrakon::accounts
