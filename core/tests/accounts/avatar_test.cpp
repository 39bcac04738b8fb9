/*
 * Exercises make_avatar_png with images that encode builds in memory through libvips, then reads
 * the resulting PNG back with decode_png. Accepted input must come out as a PNG of at most 256
 * pixels a side with its band count and sample format kept; refused input must throw
 * InvalidArgument with an exact text, which error_of collects. The libvips environment has to be
 * up before an image is made, so encoding happens inside test bodies and not in namespace-scope
 * constants.
 */
#include "accounts/avatar.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <string>

#include "error/core_error.h"

namespace ostrakon::accounts {
namespace {

// One decoder thread and no operation cache, so leak checks see everything
// released; libvips is shut down before the process ends.
class VipsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(vips_init("avatar_test"), 0);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
  }
  void TearDown() override { vips_shutdown(); }
};
// Registered during static initialisation, so SetUp runs before the first test. GoogleTest takes
// ownership of the object and deletes it; the pointer exists only to give the call a place at
// namespace scope.
const auto* const kVips = ::testing::AddGlobalTestEnvironment(new VipsEnvironment);

enum class Enc { Png, Jpeg, WebP };

// An image with a gradient (so encoders cannot collapse it), encoded.
std::string encode(Enc enc, int width, int height, int bands = 3,
                   VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  VipsImage* xyz = nullptr;
  VipsImage* sum = nullptr;
  VipsImage* cast = nullptr;
  VipsImage* banded = nullptr;
  // vips_xyz yields two bands holding each pixel's x and y; their mean is the gradient. At x =
  // 300, y = 100 it is 200, and an 8-bit cast clips means above 255 to 255.
  EXPECT_EQ(vips_xyz(&xyz, width, height, nullptr), 0);
  EXPECT_EQ(vips_bandmean(xyz, &sum, nullptr), 0);
  EXPECT_EQ(vips_cast(sum, &cast, format, nullptr), 0);
  // The same band repeated; bandjoin reads the first `bands` entries, so `bands` must be 1 to 4.
  VipsImage* copies[4] = {cast, cast, cast, cast};
  EXPECT_EQ(vips_bandjoin(copies, &banded, bands, nullptr), 0);
  // Marks the single band as 16-bit grey so that the PNG is written with 16-bit samples, which the
  // depth check in the test relies on.
  if (format == VIPS_FORMAT_USHORT && bands == 1) {
    banded->Type = VIPS_INTERPRETATION_GREY16;
  }
  void* buf = nullptr;
  size_t len = 0;
  int rc = -1;
  switch (enc) {
    case Enc::Png:
      rc = vips_pngsave_buffer(banded, &buf, &len, "compression", 1, nullptr);
      break;
    case Enc::Jpeg:
      rc = vips_jpegsave_buffer(banded, &buf, &len, nullptr);
      break;
    case Enc::WebP:
      rc = vips_webpsave_buffer(banded, &buf, &len, nullptr);
      break;
  }
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  // The bytes are copied out first, since the saver's buffer belongs to the caller and is released
  // on the next line.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  // One unref per image created here: the repeated entries in `copies` are plain pointers and hold
  // no references of their own.
  for (auto* p : {xyz, sum, cast, banded}) g_object_unref(p);
  return out;
}

struct Decoded {
  int width, height, bands;
  VipsBandFormat format;
};

Decoded decode_png(const std::string& png) {
  VipsImage* img = nullptr;
  EXPECT_EQ(vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &img, "fail_on",
                                VIPS_FAIL_ON_ERROR, nullptr),
            0);
  // A failed load gives zero sizes and no format, so the caller's comparisons fail instead of a
  // null image being read.
  if (img == nullptr) return {0, 0, 0, VIPS_FORMAT_NOTSET};
  Decoded d{vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img),
            vips_image_get_format(img)};
  g_object_unref(img);
  return d;
}

TEST(Avatar, FitsWithin256KeepingBandsAndDepth) {
  struct Case {
    const char* name;
    Enc enc;
    int width, height, bands;
    VipsBandFormat format;
    int out_width, out_height;
  };
  // The longer side becomes 256 and the other follows in proportion, rounded to the nearest pixel:
  // 300x100 gives 100 * 256 / 300 = 85.3, so 85. A 2000x1 strip would give 0.128 and is held at 1.
  // Images already within 256 are not enlarged.
  const Case cases[] = {
      {"wide jpeg scaled", Enc::Jpeg, 300, 150, 3, VIPS_FORMAT_UCHAR, 256, 128},
      {"png 300x100 rounds the height", Enc::Png, 300, 100, 3, VIPS_FORMAT_UCHAR, 256, 85},
      {"tall png", Enc::Png, 100, 300, 3, VIPS_FORMAT_UCHAR, 85, 256},
      {"thin strip keeps a pixel", Enc::Png, 2000, 1, 3, VIPS_FORMAT_UCHAR, 256, 1},
      {"small png unscaled", Enc::Png, 200, 200, 3, VIPS_FORMAT_UCHAR, 200, 200},
      {"256 jpeg unscaled", Enc::Jpeg, 256, 256, 3, VIPS_FORMAT_UCHAR, 256, 256},
      {"png with alpha", Enc::Png, 512, 512, 4, VIPS_FORMAT_UCHAR, 256, 256},
      {"16-bit grey png", Enc::Png, 300, 300, 1, VIPS_FORMAT_USHORT, 256, 256},
      {"webp", Enc::WebP, 512, 256, 3, VIPS_FORMAT_UCHAR, 256, 128},
      // Decoded at a fraction of its size; the result still follows the
      // original proportions.
      {"large jpeg", Enc::Jpeg, 3001, 1000, 3, VIPS_FORMAT_UCHAR, 256, 85},
      // Shrinking on load would leave it no row at all.
      {"thin jpeg keeps a pixel", Enc::Jpeg, 2000, 1, 3, VIPS_FORMAT_UCHAR, 256, 1},
      {"narrow jpeg keeps a pixel", Enc::Jpeg, 3, 3000, 3, VIPS_FORMAT_UCHAR, 1, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = make_avatar_png(encode(c.enc, c.width, c.height, c.bands, c.format));
    // The output is PNG whatever the input format was; stopping here avoids decoding something
    // else as PNG.
    ASSERT_EQ(sniff_image_format(png), ImageFormat::Png);
    const auto d = decode_png(png);
    EXPECT_EQ(d.width, c.out_width);
    EXPECT_EQ(d.height, c.out_height);
    EXPECT_EQ(d.bands, c.bands);
    EXPECT_EQ(d.format, c.format);
  }
}

std::string error_of(const std::string& data) {
  try {
    make_avatar_png(data);
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
    return e.what();
  }
  // Returned when the upload was accepted, so a missing refusal shows up as a text mismatch in the
  // caller.
  return "no error";
}

// 1 × 1 pixel files in formats we recognise but do not decode.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
    "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02"
    "\x02\x44\x01\x00;",
    43);
// The explicit length is needed because the data holds zero bytes; built from a plain C string, it
// would stop at the first one.
const std::string kBmp(
    "BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"
    "\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00"
    "\x04\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\xff\x00\x00\x00",
    58);

TEST(Avatar, RefusedUploads) {
  // The truncated rows are cut from these valid files, so the cut is the only reason for refusal.
  // The large JPEG is well above 256 pixels, to cover truncation when decoding at reduced size.
  const std::string png = encode(Enc::Png, 64, 64);
  const std::string jpeg = encode(Enc::Jpeg, 64, 64);
  const std::string large_jpeg = encode(Enc::Jpeg, 3000, 2000);
  struct Case {
    const char* name;
    std::string data;
    std::string error;
  };
  // The size check comes first: 5242881 bytes of 'x' are reported as too large, though their
  // content is unrecognizable too. Recognised formats that are not decoded share one message with
  // damaged files, and so does empty input.
  const Case cases[] = {
      {"text", "hello, this is not a picture\n",
       "invalid argument: avatar: unrecognized image format"},
      {"empty", "", "invalid argument: avatar: not a valid image"},
      {"gif", kGif, "invalid argument: avatar: not a valid image"},
      {"bmp", kBmp, "invalid argument: avatar: not a valid image"},
      {"tiff header", std::string("II*\0\x08\0\0\0", 8),
       "invalid argument: avatar: not a valid image"},
      {"png signature only", png.substr(0, 8), "invalid argument: avatar: not a valid image"},
      {"truncated png", png.substr(0, png.size() / 2),
       "invalid argument: avatar: not a valid image"},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2),
       "invalid argument: avatar: not a valid image"},
      {"truncated large jpeg", large_jpeg.substr(0, large_jpeg.size() * 3 / 4),
       "invalid argument: avatar: not a valid image"},
      {"png wider than 8192", encode(Enc::Png, 8193, 1),
       "invalid argument: avatar: not a valid image"},
      {"png higher than 8192", encode(Enc::Png, 1, 8193),
       "invalid argument: avatar: not a valid image"},
      {"one byte over the size cap", std::string(kAvatarMaxInputBytes + 1, 'x'),
       "invalid argument: avatar: input too large (5242881 bytes, max 5242880)"},
      // Exactly the cap passes the size check and meets the content check.
      {"exactly the size cap", std::string(kAvatarMaxInputBytes, 'x'),
       "invalid argument: avatar: unrecognized image format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.data), c.error);
  }
}

// Small in bytes, but its pixels would take more than 128 MiB: refused from
// the header, before anything is decoded. One row fewer fits.
TEST(Avatar, DecodedMemoryLimitFromTheHeader) {
  // 8192 * 5462 * 3 is 134234112 bytes, just over the 134217728 of 128 MiB; with 5461 rows it is
  // 134209536 and passes. Both sides stay within the 8192 limit, so only the memory limit can
  // refuse the first image.
  EXPECT_EQ(error_of(encode(Enc::Png, 8192, 5462, 3)),
            "invalid argument: avatar: not a valid image");
  const auto d = decode_png(make_avatar_png(encode(Enc::Png, 8192, 5461, 3)));
  EXPECT_EQ(d.width, 256);
  // 5461 * 256 / 8192 is 170.66, which rounds up.
  EXPECT_EQ(d.height, 171);
}

}  // namespace
}  // namespace ostrakon::accounts
