#include "text/encoded_word.h"

#include <gtest/gtest.h>

namespace ostrakon::text {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string raw;
  std::string text;
};

TEST(DecodeWord, Table) {
  const Case cases[] = {
      {"", ""},
      {"plain ASCII subject", "plain ASCII subject"},
      {"уже UTF-8", "уже UTF-8"},
      {"=?UTF-8?B?0J/RgNC40LLQtdGC?=", "Привет"},
      {"=?utf-8?q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82_=D0=BC=D0=B8=D1=80?=", "Привет мир"},
      {"Re: =?koi8-r?B?8NLJ18XUIM3J0g==?= (2)", "Re: Привет мир (2)"},
      {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=", "Привет"},
      {"=?utf-16?B?//4fBEAEOAQyBDUEQgQ=?=", "Привет"},
      {"=?utf-16?B?/v8EHwRABDgEMgQ1BEI=?=", "Привет"},  // BOM says big-endian
      {"=?utf-7?B?K0JCOEVRQVE0QkRJRU5RUkMt?=", "Привет"},
      {"=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?=", "日本語"},
      {"=?utf-8*ru?B?0J/RgNC40LLQtdGC?=", "Привет"},
      // White space between words goes; a UTF-8 character split across two
      // words is joined.
      {"=?utf-8?B?0J/R?= \t =?utf-8?B?gNC4?=", "При"},
      {"=?utf-8?q?a?= =?iso-8859-1?q?b?=", "ab"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"=?utf-8?B?0J/RgNC40LLQtdGC?", "=?utf-8?B?0J/RgNC40LLQtdGC?"},  // not a word
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
      {"=?utf-8?q?100=?=", "100="},
      {"=?utf-8?B?0J/RgNC40LLQtdGC", "=?utf-8?B?0J/RgNC40LLQtdGC"},
      {"=?utf-8?B?" + repeat("QUFB", 50) + "?=", std::string(150, 'A')},  // over 75
      // An unknown charset fails step 1; valid UTF-8 stands as it is.
      {"=?x-klingon?Q?abc?= tail", "=?x-klingon?Q?abc?= tail"},
      {"=?utf-8?B?!!!?=", "=?utf-8?B?!!!?="},
      // Raw windows-1251 then a word: step 1 fails on the raw bytes, the
      // whole input is read as windows-1251 and the word stays encoded.
      {"\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0? =?utf-8?q?x?=",
       "Привет, как дела? =?utf-8?q?x?="},
      // ...and when the word's Latin letters outweigh the Cyrillic ones, the
      // lossy reading wins.
      {"\xCF\xF0\xE8 =?utf-8?B?0J/RgNC40LLQtdGC?=",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD =?utf-8?B?0J/RgNC40LLQtdGC?="},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "рТЙЧЕФ"},
      {"1\x95" "2", "1\xEF\xBF\xBD" "2"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      // FF FE and not UTF-8: UTF-16LE in both readings.
      {std::string("\xFF\xFE\x1F\x04\x40\x04", 6), "Пр"},
      // Only a quarter of "abcП" is Cyrillic: the lossy reading, NULs and all.
      {std::string("\xFF\xFE" "a\0b\0c\0\x1F\x04", 10),
       std::string("\xEF\xBF\xBD\xEF\xBF\xBD" "a\0b\0c\0\x1F\x04", 14)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_word(c.raw), c.text) << c.raw;
}

TEST(DecodeWord, HugeInputStaysLinear) {
  std::string raw;
  for (int i = 0; i < 20000; ++i) raw += "=?utf-8?q?=D0=9F?= ";
  raw += "=?";
  const std::string text = decode_word(raw);
  EXPECT_EQ(text.size(), 20000u * 2 + 3);
  std::string unterminated(1 << 20, '?');
  unterminated.insert(0, "=?utf-8?q?");
  EXPECT_EQ(decode_word(unterminated), unterminated);
}

}  // namespace
}  // namespace ostrakon::text
