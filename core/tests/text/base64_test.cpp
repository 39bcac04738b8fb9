/*
 * Pins down a strict base64 codec: the encoder pads its output, and the decoder takes back exactly
 * that form and rejects everything else tried here. Known pairs are checked in both directions,
 * then byte strings are sent through encoder and decoder in turn. The last table fixes the exact
 * error texts, so rewording a message in the decoder breaks it.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrakon::text {
namespace {

// The 48-byte string needs its explicit length because its first byte is NUL; without it the
// string would be empty.
TEST(Base64, Rfc4648VectorsBothWays) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Every symbol, both of the non-alphanumeric ones included.
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61"
                   "\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c"
                   "\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, AllByteValuesRoundTripAtEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Modulo 3 these lengths leave 1, 2, 0 and 1, so the encoded text ends with two, one and no
  // padding characters.
  for (size_t len : {253u, 254u, 255u, 256u}) {
    const std::string part = bytes.substr(0, len);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << len;
  }
}

// A faulty byte is reported before a wrong length, and an invalid byte before the '=' in front of
// it: "Zg=*" names offset 3, not 2. Trailing bits are blamed on the last symbol before the
// padding. In "Zh==", 'h' is 33, whose low four bits are 0001 and belong to no output byte,
// whereas 'g' in "Zg==" is 32 and leaves them zero.
TEST(Base64, DecoderNamesTheFirstFault) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zg", "missing padding: length 2 is not a multiple of 4"},
      {"Zm9vYg=", "missing padding: length 7 is not a multiple of 4"},
      {"Zm9vY", "missing padding: length 5 is not a multiple of 4"},
      {"Zm9v\r\nYmFy", "white space at offset 4"},
      {" Zm9v", "white space at offset 0"},
      {"Zg==\n", "white space at offset 4"},
      {"Zh==", "non-zero trailing bits at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},
      {"Zm9v-_8=", "invalid byte 0x2D at offset 4"},  // the URL-safe alphabet is not this one
      {"Zm9v\xD0\x96", "invalid byte 0xD0 at offset 4"},
      {"Zg==Zg==", "misplaced padding at offset 2"},
      {"Z===", "misplaced padding at offset 1"},
      {"====", "misplaced padding at offset 0"},
      {"Zg=*", "invalid byte 0x2A at offset 3"},
      // The stray byte comes first, so it is named before the length.
      {"Z!g", "invalid byte 0x21 at offset 1"},
  };
  for (const auto& c : cases) {
    try {
      base64_decode(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Base64Error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace ostrakon::text
