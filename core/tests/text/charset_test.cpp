/*
 * Checks how bytes in many character sets become UTF-8, with and without a declared label. A label
 * is first resolved to an Encoding, which decode then applies unless a byte order mark says
 * otherwise; bytes without a label go through a guess instead. Malformed input doesn't fail: it
 * turns into U+FFFD and decoding goes on.
 */
#include "text/charset.h"

#include <gtest/gtest.h>

namespace ostrakon::text {
namespace {

struct Case {
  const char* label;
  std::string bytes;
  std::string text;
};

// The number of U+FFFD matters. E0 80 AF gives three, since 80 can't follow E0 and each byte fails
// alone, while F0 9F 98 is a valid start cut short and gives one. In the five-byte UTF-16BE row,
// the lone surrogate D83D and the odd last byte each give one, with the A between them kept.
TEST(Charset, DecodesKnownBytes) {
  const Case cases[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"cp1251", "\x98", "\xC2\x98"},  // WHATWG maps 0x98 to U+0098
      {"windows-1251", "\x88\xB9", "€№"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"koi8", "\xA3\xB3\x9A", "ёЁ\xC2\xA0"},
      {"iso-8859-1", "caf\xE9 \x80 \x81", "café € \xC2\x81"},  // latin1 is windows-1252
      {"us-ascii", "plain", "plain"},
      {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
      {"utf-8", "ok \xFF end", "ok \xEF\xBF\xBD end"},
      {"utf-8", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8", "\xF0\x9F\x98", "\xEF\xBF\xBD"},  // one U+FFFD for a cut-off sequence
      {"utf-16le", std::string("\x1F\x04\x40\x04", 4), "Пр"},
      {"utf-16be", std::string("\x04\x1F\xD8\x3D\xDE\x00", 6), "П😀"},
      {"utf-16be", std::string("\xD8\x3D\x00\x41\x00", 5), "\xEF\xBF\xBD" "A\xEF\xBF\xBD"},
      {"gbk", "\xD6\xD0\xCE\xC4", "中文"},
      {"iso-2022-jp", "\x1B$BF|K\\8l\x1B(B", "日本語"},
      {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
      {"euc-kr", "\xC7\xD1\xB1\xDB", "한글"},
      {"utf-7", "+BB8EQAQ4BDIENQRC-", "Привет"},
      {"gb18030", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"x-user-defined", "\x80", "\xEF\x9E\x80"},
  };
  for (const auto& c : cases) {
    const Encoding* e = encoding_for_label(c.label);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(decode(*e, c.bytes), c.text) << c.label << " " << c.bytes;
  }
}

// Lookup ignores letter case and surrounding white space, and several labels can lead to one
// encoding. The name returned is the encoding's own, not the label that was asked for.
TEST(Charset, LabelsFollowWhatwg) {
  EXPECT_EQ(encoding_for_label(" Windows-1251\t")->name, "windows-1251");
  EXPECT_EQ(encoding_for_label("KOI8_R")->name, "KOI8-R");
  EXPECT_EQ(encoding_for_label("latin1")->name, "windows-1252");
  EXPECT_EQ(encoding_for_label("utf-16")->name, "UTF-16LE");
  EXPECT_EQ(encoding_for_label("ks_c_5601-1987")->name, "EUC-KR");
  EXPECT_EQ(encoding_for_label("x-unknown"), nullptr);
  EXPECT_EQ(encoding_for_label("iso-2022-kr"), nullptr);  // WHATWG "replacement"
  EXPECT_EQ(encoding_for_label(""), nullptr);
}

// The mark picks the encoding and is dropped from the output: FF FE selects UTF-16LE, so 1F 04
// reads as U+041F. decode_without_bom gives the mark no such role and decodes its three bytes as
// windows-1251 letters and signs.
TEST(Charset, ByteOrderMarkOverridesTheLabel) {
  const Encoding& cp1251 = windows1251_encoding();
  EXPECT_EQ(decode(cp1251, "\xEF\xBB\xBF\xD0\x9F"), "П");
  EXPECT_EQ(decode(cp1251, std::string("\xFF\xFE\x1F\x04", 4)), "П");
  EXPECT_EQ(decode(cp1251, std::string("\xFE\xFF\x04\x1F", 4)), "П");
  EXPECT_EQ(decode_without_bom(cp1251, "\xEF\xBB\xBF"), "п»ї");
}

// Valid UTF-8 is kept as it is. Otherwise windows-1251 and KOI8-R compete, and one byte can tip
// the balance, as 0xB5 does. The two rows with a single high byte are read as neither and get
// U+FFFD.
TEST(Charset, UnlabelledBytes) {
  const Case cases[] = {
      {"", "already UTF-8: Привет", "already UTF-8: Привет"},
      {"", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"", "\xF0\xD2\xC9\xD7\xC5\xD4", "рТЙЧЕФ"},  // a tie goes to windows-1251
      // 0xB5 is the letter µ in windows-1251 but a box-drawing sign in KOI8-R.
      {"", "\xF0\xD2\xC9\xD7\xC5\xD4\xB5", "Привет╣"},
      {"", "12\x95" "34", "12\xEF\xBF\xBD" "34"},
      {"", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"", "Re: \xCF\xF0\xE8\xE2\xE5\xF2 x", "Re: Привет x"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_unlabelled(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace ostrakon::text
