// Account avatars: an uploaded image, recognised by its content, checked
// against size limits before it is decoded, fitted within 256 × 256 and
// stored as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrakon::accounts {

// Largest upload accepted, in bytes (exactly this many is allowed).
inline constexpr std::size_t kAvatarMaxInputBytes = 5'242'880;
// Decoding refuses images wider or higher than this, or whose decoded pixels
// would take more memory than kAvatarMaxDecodedBytes.
inline constexpr int kAvatarMaxDecodeSide = 8192;
inline constexpr uint64_t kAvatarMaxDecodedBytes = 134'217'728;
// The stored image fits within a square of this side.
inline constexpr int kAvatarSide = 256;

// Formats recognised by their leading bytes. Only PNG, JPEG and WebP are
// decoded; the others are recognised so that they are told apart from data
// that is no image at all.
enum class ImageFormat : uint8_t { Png, Jpeg, WebP, Gif, Bmp, Tiff, Ico };

std::optional<ImageFormat> sniff_image_format(std::string_view data);

// The PNG bytes to store for an uploaded image (raw bytes, not base64). The
// image keeps its bands and bit depth; one larger than 256 × 256 is scaled so
// that its longer side is 256 and the other is rounded to the nearest pixel;
// a smaller one is never enlarged. Throws CoreError (invalid argument) with
// "avatar: input too large ({} bytes, max {})", "avatar: unrecognized image
// format", "avatar: not a valid image" or "avatar: png encode failed: {}".
std::string make_avatar_png(std::string_view image);

}  // namespace ostrakon::accounts
