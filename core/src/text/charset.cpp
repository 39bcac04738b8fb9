// Single-byte tables are our own because the WHATWG indexes differ from
// glibc's: glibc's CP1251 rejects 0x98 and CP1252 rejects 0x81/0x8D/0x8F/
// 0x90/0x9D, which WHATWG maps to the C1 controls of the same value.
// Multi-byte encodings go through iconv.
#include "text/charset.h"

#include <utility>

#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "text/ascii.h"

namespace ostrakon::text {
namespace {

// Generated from the WHATWG index files (bytes 0x80..0xFF).
constexpr std::array<char16_t, 128> kWindows1251{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
constexpr std::array<char16_t, 128> kKoi8R{
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580,
    0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451,
    0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x00A9, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};
constexpr std::array<char16_t, 128> kWindows1252{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

constexpr char32_t kReplacement = 0xFFFD;

// Each encoding is a single object known by its address: the label table points at these and the
// iconv cache uses the address as its key.
const Encoding kUtf8{"UTF-8", DecoderKind::Utf8};
const Encoding kUtf16Le{"UTF-16LE", DecoderKind::Utf16Le};
const Encoding kUtf16Be{"UTF-16BE", DecoderKind::Utf16Be};
const Encoding kWin1251{"windows-1251", DecoderKind::SingleByte, &kWindows1251};
const Encoding kKoi8r{"KOI8-R", DecoderKind::SingleByte, &kKoi8R};
const Encoding kWin1252{"windows-1252", DecoderKind::SingleByte, &kWindows1252};
const Encoding kUserDefined{"x-user-defined", DecoderKind::XUserDefined};

// The null is the high-half table, which iconv encodings do not use. The first name is the
// encoding's own, the second the one given to iconv_open; they can differ, as for ISO-8859-8-I,
// which is converted as ISO-8859-8.
#define ICONV_ENCODING(var, name, iconv) \
  const Encoding var{name, DecoderKind::Iconv, nullptr, iconv};
ICONV_ENCODING(kIbm866, "IBM866", "IBM866")
ICONV_ENCODING(kIso2, "ISO-8859-2", "ISO-8859-2")
ICONV_ENCODING(kIso3, "ISO-8859-3", "ISO-8859-3")
ICONV_ENCODING(kIso4, "ISO-8859-4", "ISO-8859-4")
ICONV_ENCODING(kIso5, "ISO-8859-5", "ISO-8859-5")
ICONV_ENCODING(kIso6, "ISO-8859-6", "ISO-8859-6")
ICONV_ENCODING(kIso7, "ISO-8859-7", "ISO-8859-7")
ICONV_ENCODING(kIso8, "ISO-8859-8", "ISO-8859-8")
ICONV_ENCODING(kIso8I, "ISO-8859-8-I", "ISO-8859-8")
ICONV_ENCODING(kIso10, "ISO-8859-10", "ISO-8859-10")
ICONV_ENCODING(kIso13, "ISO-8859-13", "ISO-8859-13")
ICONV_ENCODING(kIso14, "ISO-8859-14", "ISO-8859-14")
ICONV_ENCODING(kIso15, "ISO-8859-15", "ISO-8859-15")
ICONV_ENCODING(kIso16, "ISO-8859-16", "ISO-8859-16")
ICONV_ENCODING(kKoi8u, "KOI8-U", "KOI8-U")
ICONV_ENCODING(kMac, "macintosh", "MACINTOSH")
ICONV_ENCODING(kWin874, "windows-874", "CP874")
ICONV_ENCODING(kWin1250, "windows-1250", "CP1250")
ICONV_ENCODING(kWin1253, "windows-1253", "CP1253")
ICONV_ENCODING(kWin1254, "windows-1254", "CP1254")
ICONV_ENCODING(kWin1255, "windows-1255", "CP1255")
ICONV_ENCODING(kWin1256, "windows-1256", "CP1256")
ICONV_ENCODING(kWin1257, "windows-1257", "CP1257")
ICONV_ENCODING(kWin1258, "windows-1258", "CP1258")
ICONV_ENCODING(kMacCyr, "x-mac-cyrillic", "MAC-CYRILLIC")
// WHATWG decodes GBK with the gb18030 decoder, Big5 with HKSCS, Shift_JIS
// as windows-31j and EUC-KR as windows-949; these are glibc's names for them.
ICONV_ENCODING(kGbk, "GBK", "GB18030")
ICONV_ENCODING(kGb18030, "gb18030", "GB18030")
ICONV_ENCODING(kBig5, "Big5", "BIG5-HKSCS")
ICONV_ENCODING(kEucJp, "EUC-JP", "EUC-JP")
ICONV_ENCODING(kIso2022Jp, "ISO-2022-JP", "ISO-2022-JP")
ICONV_ENCODING(kShiftJis, "Shift_JIS", "CP932")
ICONV_ENCODING(kEucKr, "EUC-KR", "CP949")
ICONV_ENCODING(kUtf7, "UTF-7", "UTF-7")
#undef ICONV_ENCODING

struct Label {
  // Must be written in lower case, without outer white space and in at most kMaxLabelLength
  // characters: encoding_for_label trims, measures and lowers its input before the lookup, so an
  // entry spelled otherwise would never match.
  std::string_view label;
  const Encoding* encoding;
};

// The WHATWG label table. The "replacement" encoding's labels (ISO-2022-KR,
// HZ, ISO-2022-CN) are left out: text in them cannot be decoded, which is
// what an unknown label already says.
const Label kLabels[] = {
    {"unicode-1-1-utf-8", &kUtf8},
    {"unicode11utf8", &kUtf8},
    {"unicode20utf8", &kUtf8},
    {"utf-8", &kUtf8},
    {"utf8", &kUtf8},
    {"x-unicode20utf8", &kUtf8},
    {"866", &kIbm866},
    {"cp866", &kIbm866},
    {"csibm866", &kIbm866},
    {"ibm866", &kIbm866},
    {"csisolatin2", &kIso2},
    {"iso-8859-2", &kIso2},
    {"iso-ir-101", &kIso2},
    {"iso8859-2", &kIso2},
    {"iso88592", &kIso2},
    {"iso_8859-2", &kIso2},
    {"iso_8859-2:1987", &kIso2},
    {"l2", &kIso2},
    {"latin2", &kIso2},
    {"csisolatin3", &kIso3},
    {"iso-8859-3", &kIso3},
    {"iso-ir-109", &kIso3},
    {"iso8859-3", &kIso3},
    {"iso88593", &kIso3},
    {"iso_8859-3", &kIso3},
    {"iso_8859-3:1988", &kIso3},
    {"l3", &kIso3},
    {"latin3", &kIso3},
    {"csisolatin4", &kIso4},
    {"iso-8859-4", &kIso4},
    {"iso-ir-110", &kIso4},
    {"iso8859-4", &kIso4},
    {"iso88594", &kIso4},
    {"iso_8859-4", &kIso4},
    {"iso_8859-4:1988", &kIso4},
    {"l4", &kIso4},
    {"latin4", &kIso4},
    {"csisolatincyrillic", &kIso5},
    {"cyrillic", &kIso5},
    {"iso-8859-5", &kIso5},
    {"iso-ir-144", &kIso5},
    {"iso8859-5", &kIso5},
    {"iso88595", &kIso5},
    {"iso_8859-5", &kIso5},
    {"iso_8859-5:1988", &kIso5},
    {"arabic", &kIso6},
    {"asmo-708", &kIso6},
    {"csiso88596e", &kIso6},
    {"csiso88596i", &kIso6},
    {"csisolatinarabic", &kIso6},
    {"ecma-114", &kIso6},
    {"iso-8859-6", &kIso6},
    {"iso-8859-6-e", &kIso6},
    {"iso-8859-6-i", &kIso6},
    {"iso-ir-127", &kIso6},
    {"iso8859-6", &kIso6},
    {"iso88596", &kIso6},
    {"iso_8859-6", &kIso6},
    {"iso_8859-6:1987", &kIso6},
    {"csisolatingreek", &kIso7},
    {"ecma-118", &kIso7},
    {"elot_928", &kIso7},
    {"greek", &kIso7},
    {"greek8", &kIso7},
    {"iso-8859-7", &kIso7},
    {"iso-ir-126", &kIso7},
    {"iso8859-7", &kIso7},
    {"iso88597", &kIso7},
    {"iso_8859-7", &kIso7},
    {"iso_8859-7:1987", &kIso7},
    {"sun_eu_greek", &kIso7},
    {"csiso88598e", &kIso8},
    {"csisolatinhebrew", &kIso8},
    {"hebrew", &kIso8},
    {"iso-8859-8", &kIso8},
    {"iso-8859-8-e", &kIso8},
    {"iso-ir-138", &kIso8},
    {"iso8859-8", &kIso8},
    {"iso88598", &kIso8},
    {"iso_8859-8", &kIso8},
    {"iso_8859-8:1988", &kIso8},
    {"visual", &kIso8},
    {"csiso88598i", &kIso8I},
    {"iso-8859-8-i", &kIso8I},
    {"logical", &kIso8I},
    {"csisolatin6", &kIso10},
    {"iso-8859-10", &kIso10},
    {"iso-ir-157", &kIso10},
    {"iso8859-10", &kIso10},
    {"iso885910", &kIso10},
    {"l6", &kIso10},
    {"latin6", &kIso10},
    {"iso-8859-13", &kIso13},
    {"iso8859-13", &kIso13},
    {"iso885913", &kIso13},
    {"iso-8859-14", &kIso14},
    {"iso8859-14", &kIso14},
    {"iso885914", &kIso14},
    {"csisolatin9", &kIso15},
    {"iso-8859-15", &kIso15},
    {"iso8859-15", &kIso15},
    {"iso885915", &kIso15},
    {"iso_8859-15", &kIso15},
    {"l9", &kIso15},
    {"iso-8859-16", &kIso16},
    {"cskoi8r", &kKoi8r},
    {"koi", &kKoi8r},
    {"koi8", &kKoi8r},
    {"koi8-r", &kKoi8r},
    {"koi8_r", &kKoi8r},
    {"koi8-ru", &kKoi8u},
    {"koi8-u", &kKoi8u},
    {"csmacintosh", &kMac},
    {"mac", &kMac},
    {"macintosh", &kMac},
    {"x-mac-roman", &kMac},
    {"dos-874", &kWin874},
    {"iso-8859-11", &kWin874},
    {"iso8859-11", &kWin874},
    {"iso885911", &kWin874},
    {"tis-620", &kWin874},
    {"windows-874", &kWin874},
    {"cp1250", &kWin1250},
    {"windows-1250", &kWin1250},
    {"x-cp1250", &kWin1250},
    {"cp1251", &kWin1251},
    {"windows-1251", &kWin1251},
    {"x-cp1251", &kWin1251},
    {"ansi_x3.4-1968", &kWin1252},
    {"ascii", &kWin1252},
    {"cp1252", &kWin1252},
    {"cp819", &kWin1252},
    {"csisolatin1", &kWin1252},
    {"ibm819", &kWin1252},
    {"iso-8859-1", &kWin1252},
    {"iso-ir-100", &kWin1252},
    {"iso8859-1", &kWin1252},
    {"iso88591", &kWin1252},
    {"iso_8859-1", &kWin1252},
    {"iso_8859-1:1987", &kWin1252},
    {"l1", &kWin1252},
    {"latin1", &kWin1252},
    {"us-ascii", &kWin1252},
    {"windows-1252", &kWin1252},
    {"x-cp1252", &kWin1252},
    {"cp1253", &kWin1253},
    {"windows-1253", &kWin1253},
    {"x-cp1253", &kWin1253},
    {"cp1254", &kWin1254},
    {"csisolatin5", &kWin1254},
    {"iso-8859-9", &kWin1254},
    {"iso-ir-148", &kWin1254},
    {"iso8859-9", &kWin1254},
    {"iso88599", &kWin1254},
    {"iso_8859-9", &kWin1254},
    {"iso_8859-9:1989", &kWin1254},
    {"l5", &kWin1254},
    {"latin5", &kWin1254},
    {"windows-1254", &kWin1254},
    {"x-cp1254", &kWin1254},
    {"cp1255", &kWin1255},
    {"windows-1255", &kWin1255},
    {"x-cp1255", &kWin1255},
    {"cp1256", &kWin1256},
    {"windows-1256", &kWin1256},
    {"x-cp1256", &kWin1256},
    {"cp1257", &kWin1257},
    {"windows-1257", &kWin1257},
    {"x-cp1257", &kWin1257},
    {"cp1258", &kWin1258},
    {"windows-1258", &kWin1258},
    {"x-cp1258", &kWin1258},
    {"x-mac-cyrillic", &kMacCyr},
    {"x-mac-ukrainian", &kMacCyr},
    {"chinese", &kGbk},
    {"csgb2312", &kGbk},
    {"csiso58gb231280", &kGbk},
    {"gb2312", &kGbk},
    {"gb_2312", &kGbk},
    {"gb_2312-80", &kGbk},
    {"gbk", &kGbk},
    {"iso-ir-58", &kGbk},
    {"x-gbk", &kGbk},
    {"gb18030", &kGb18030},
    {"big5", &kBig5},
    {"big5-hkscs", &kBig5},
    {"cn-big5", &kBig5},
    {"csbig5", &kBig5},
    {"x-x-big5", &kBig5},
    {"cseucpkdfmtjapanese", &kEucJp},
    {"euc-jp", &kEucJp},
    {"x-euc-jp", &kEucJp},
    {"csiso2022jp", &kIso2022Jp},
    {"iso-2022-jp", &kIso2022Jp},
    {"csshiftjis", &kShiftJis},
    {"ms932", &kShiftJis},
    {"ms_kanji", &kShiftJis},
    {"shift-jis", &kShiftJis},
    {"shift_jis", &kShiftJis},
    {"sjis", &kShiftJis},
    {"windows-31j", &kShiftJis},
    {"x-sjis", &kShiftJis},
    {"cseuckr", &kEucKr},
    {"csksc56011987", &kEucKr},
    {"euc-kr", &kEucKr},
    {"iso-ir-149", &kEucKr},
    {"korean", &kEucKr},
    {"ks_c_5601-1987", &kEucKr},
    {"ks_c_5601-1989", &kEucKr},
    {"ksc5601", &kEucKr},
    {"ksc_5601", &kEucKr},
    {"windows-949", &kEucKr},
    {"unicodefffe", &kUtf16Be},
    {"utf-16be", &kUtf16Be},
    {"csunicode", &kUtf16Le},
    {"iso-10646-ucs-2", &kUtf16Le},
    {"ucs-2", &kUtf16Le},
    {"unicode", &kUtf16Le},
    {"unicodefeff", &kUtf16Le},
    {"utf-16", &kUtf16Le},
    {"utf-16le", &kUtf16Le},
    {"x-user-defined", &kUserDefined},
    // Not in WHATWG (browsers refuse it), but mail still carries it.
    {"utf-7", &kUtf7},
    {"unicode-1-1-utf-7", &kUtf7},
    {"csunicode11utf7", &kUtf7},
};

// Longer labels are surely not ours; this bounds the lower-casing buffer.
constexpr std::size_t kMaxLabelLength = 40;

// Vertical tab is not in this set, so a label with one at its edge is not trimmed and stays
// unknown.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The UTF-8 sequence led by the non-ASCII byte p[i]: the index just past its
// well-formed bytes (past the lead alone when the lead is not valid), and
// whether the sequence is complete. Overlong forms and surrogates are refused.
std::pair<std::size_t, bool> scan_utf8_sequence(const unsigned char* p, std::size_t n,
                                                std::size_t i) {
  const unsigned char c = p[i];
  int need = 0;
  // The range allowed for the next byte. Some leads narrow it for the second byte, which is enough
  // to refuse overlong forms, surrogates and values above U+10FFFF without computing the code
  // point.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // After E0 a second byte below A0 would encode a value under U+0800, which fits in two bytes.
    // After ED one above 9F would give U+D800 to U+DFFF, the surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // After F0 a second byte below 90 would encode a value under U+10000, which fits in three
    // bytes. After F4 one above 8F would pass U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Catches stray continuation bytes (80 to BF), C0 and C1, which could only begin overlong
    // forms, and F5 to FF, which lie beyond Unicode. Returning i + 1 makes the caller move on.
    return {i + 1, false};
  }
  std::size_t j = i + 1;
  int got = 0;
  while (got < need && j < n && p[j] >= lo && p[j] <= hi) {
    // The narrowed range holds for the second byte only; the later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    ++got;
    ++j;
  }
  // For E2 82 41 the lead needs two more bytes but 41 does not fit, so the result is the index of
  // 41 and false: one replacement character, and the "A" is kept.
  return {j, got == need};
}

// Appends to out without clearing it. Well-formed input is copied byte for byte; each malformed
// stretch found by scan_utf8_sequence becomes one U+FFFD.
void decode_utf8_into(std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy the longest ASCII run at once; most mail text is ASCII.
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    if (run > i) {
      out.append(in.data() + i, run - i);
      i = run;
      if (i >= n) break;
    }
    const auto [end, complete] = scan_utf8_sequence(p, n, i);
    if (complete) {
      out.append(in.data() + i, end - i);
    } else {
      // The offending byte is not consumed: it may start the next sequence.
      append_utf8(out, kReplacement);
    }
    // end is at least i + 1 for valid and invalid leads alike, so the loop cannot stall.
    i = end;
  }
}

void decode_utf16_into(std::string_view in, bool big_endian, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  // Reads two bytes at i, so the caller must have checked that i + 1 < n. Putting the bytes
  // together by hand makes the result independent of the machine's own byte order.
  auto unit_at = [&](std::size_t i) -> char16_t {
    return big_endian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t((p[i + 1] << 8) | p[i]);
  };
  std::size_t i = 0;
  while (i + 1 < n) {
    const char16_t u = unit_at(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n) {
        const char16_t v = unit_at(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // Each surrogate carries ten bits. D83D DE00 gives 0x3D << 10 = 0xF400, plus 0x200, plus
          // 0x10000, which is U+1F600.
          append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Just the lead has been consumed. The unit after it is read again on the next turn, so an
      // ordinary character following a broken pair is not lost.
      append_utf8(out, kReplacement);  // lead surrogate without its trail
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < n) append_utf8(out, kReplacement);  // odd byte at the end
}

// Bytes below 0x80 are taken as ASCII, which is why the tables hold just the upper 128 entries. In
// windows-1251 the byte 0xC0 reads entry 0x40, U+0410, and comes out as two UTF-8 bytes.
void decode_single_byte_into(std::string_view in, const std::array<char16_t, 128>& high,
                             std::string& out) {
  for (const char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      append_utf8(out, high[b - 0x80]);
    }
  }
}

// iconv descriptors are costly to open and not safe to share, so each thread
// keeps one per encoding, reset before every use.
struct IconvCache {
  // Holds failed opens as well, stored as (iconv_t)-1. The destructor, run when the thread ends,
  // must skip those because they are not descriptors that can be closed.
  std::unordered_map<const Encoding*, iconv_t> open;
  ~IconvCache() {
    for (auto& [encoding, cd] : open) {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  }
};

// Returns this thread's descriptor for e, ready for a new text, or (iconv_t)-1 if the C library
// cannot convert it. The cache keeps ownership, so the caller must not close it.
iconv_t iconv_for(const Encoding& e) {
  thread_local IconvCache cache;
  auto it = cache.open.find(&e);
  if (it != cache.open.end()) {
    // A call without input returns the descriptor to its initial state. Stateful encodings such as
    // ISO-2022-JP could otherwise start a text in the character set the previous one ended in.
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }
  iconv_t cd = iconv_open("UTF-8", e.iconv_name);
  // A failure is cached too, so a missing converter is not looked for again on each text in this
  // thread.
  cache.open.emplace(&e, cd);
  return cd;
}

void decode_iconv_into(std::string_view in, const Encoding& e, std::string& out) {
  iconv_t cd = iconv_for(e);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // The C library lacks this converter: keep what is plainly ASCII.
    for (const char ch : in) {
      if (static_cast<unsigned char>(ch) < 0x80) {
        out.push_back(ch);
      } else {
        append_utf8(out, kReplacement);
      }
    }
    return;
  }
  // The cast is for iconv's signature, which takes a non-const pointer; the input bytes are not
  // written to.
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char buffer[4096];
  while (true) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = src_left == 0 ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                         : iconv(cd, &src, &src_left, &dst, &dst_left);
    // Done before rc is looked at: iconv can convert part of the input and then report an error,
    // and that part is already in the buffer.
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) {
      if (src_left == 0) break;
      continue;
    }
    // The buffer was full, not the input bad. src and src_left already stand past what was
    // converted, so the next turn goes on from there with the buffer empty again.
    if (errno == E2BIG) continue;
    append_utf8(out, kReplacement);
    // iconv stops with src at the bad sequence. Stepping over one byte guarantees progress and
    // gives the next byte the chance to start a valid sequence; the replacement character has
    // already been written.
    if (errno == EILSEQ && src_left > 0) {
      ++src;
      --src_left;
      continue;
    }
    break;  // EINVAL: a sequence cut off at the end
  }
}

}  // namespace

// Picks the shortest UTF-8 form by range and does not validate c, so callers pass code points that
// are not surrogates and not above U+10FFFF. U+0410 takes the two-byte branch: 0x410 >> 6 is 0x10
// and the low six bits are 0x10, giving D0 90.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

const Encoding* encoding_for_label(std::string_view label) {
  // Built on the first call, and the language makes that initialisation happen once even with
  // several threads. The map is never freed, so lookups still work while static objects are being
  // destroyed. Its keys are views of string literals and need no storage of their own.
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string_view, const Encoding*>();
    for (const auto& l : kLabels) map->emplace(l.label, l.encoding);
    return map;
  }();
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  // Must come before the copy below: lower has room for exactly kMaxLabelLength characters, so a
  // label of 40 fits and one of 41 is turned away as unknown. A label of nothing but white space
  // ends here too.
  if (label.empty() || label.size() > kMaxLabelLength) return nullptr;
  char lower[kMaxLabelLength];
  for (std::size_t i = 0; i < label.size(); ++i) {
    lower[i] = ascii_lower(label[i]);
  }
  // The view into the local buffer serves just this lookup. What is returned points to a static
  // Encoding and stays valid after the call.
  auto it = table->find(std::string_view(lower, label.size()));
  return it == table->end() ? nullptr : it->second;
}

const Encoding& utf8_encoding() { return kUtf8; }
const Encoding& windows1251_encoding() { return kWin1251; }
const Encoding& koi8r_encoding() { return kKoi8r; }

// Converts by e alone, without looking for a byte order mark. With the UTF-8 and UTF-16 kinds a
// mark left in bytes therefore comes out as the character U+FEFF; decode strips it before calling
// here.
std::string decode_without_bom(const Encoding& e, std::string_view bytes) {
  std::string out;
  // A starting size, not a limit: pure Cyrillic in a single-byte charset doubles in length and
  // makes the string grow.
  out.reserve(bytes.size() + bytes.size() / 2);
  switch (e.kind) {
    case DecoderKind::Utf8:
      decode_utf8_into(bytes, out);
      break;
    case DecoderKind::Utf16Le:
      decode_utf16_into(bytes, false, out);
      break;
    case DecoderKind::Utf16Be:
      decode_utf16_into(bytes, true, out);
      break;
    case DecoderKind::SingleByte:
      // high_half is dereferenced unchecked, so an Encoding of this kind has to be defined with a
      // table.
      decode_single_byte_into(bytes, *e.high_half, out);
      break;
    case DecoderKind::XUserDefined:
      for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // The upper half maps to a private-use range: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
        append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
      }
      break;
    case DecoderKind::Iconv:
      decode_iconv_into(bytes, e, out);
      break;
  }
  return out;
}

// A byte order mark outranks e: bytes labelled windows-1251 that begin with EF BB BF are decoded
// as UTF-8. The mark is dropped from the result, and just one is, as decode_without_bom does not
// look for another.
std::string decode(const Encoding& e, std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_without_bom(kUtf8, bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_without_bom(kUtf16Le, bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF")) return decode_without_bom(kUtf16Be, bytes.substr(2));
  return decode_without_bom(e, bytes);
}

// Applies the same sequence rules as decode_utf8_into, so text accepted here would pass through
// that decoder unchanged. Empty input counts as UTF-8.
bool is_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Most text is ASCII: step over it eight bytes at a time.
    std::uint64_t word;
    // The mask tests the top bit of all eight bytes at once, whatever the byte order; memcpy
    // allows the read at an unaligned address. A block with a non-ASCII byte falls through to the
    // single steps below, and the fast test is tried again after each of them.
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const auto [end, complete] = scan_utf8_sequence(p, n, i);
    // A sequence cut off by the end of the input counts as malformed as well.
    if (!complete) return false;
    i = end;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Well-formed text, the usual case, is copied as it is; the slower rebuild is left to input that
  // needs a replacement character.
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  decode_utf8_into(bytes, out);
  return out;
}

// The share of letters that are Cyrillic, from 0 to 1. Digits, spaces and punctuation count on
// neither side: six Cyrillic letters, a space and two Latin letters give 6 / 8 = 0.75. Text
// without letters gives 0.
float cyrillic_share(std::string_view utf8, std::size_t* letters_out) {
  std::size_t letters = 0, cyrillic = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves i past the sequence it reads and sets c negative if that sequence is malformed; those
    // are left out of both counts.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    if (c < 0x80) {
      // Setting bit 0x20 folds upper case onto lower, so one range test covers both: "A" (0x41)
      // becomes 0x61.
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ++letters;
      continue;
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
      ++letters;
      // Counts the block U+0400 to U+04FF. Letters of other scripts, accented Latin included,
      // raise the total alone and so lower the share.
      if (c >= 0x0400 && c <= 0x04FF) ++cyrillic;
    }
  }
  // Written before the early return, so the caller gets a count of 0 as well.
  if (letters_out != nullptr) *letters_out = letters;
  if (letters == 0) return 0.0f;
  return static_cast<float>(cyrillic) / static_cast<float>(letters);
}

// Decodes the bytes both ways and compares how Cyrillic each result looks. Null means neither
// reading is convincing, which includes empty input.
const Encoding* guess_unlabelled(std::string_view bytes) {
  const std::string cp1251 = decode(kWin1251, bytes);
  const std::string koi8 = decode(kKoi8r, bytes);
  std::size_t koi8_letters = 0;
  const float cp1251_share = cyrillic_share(cp1251);
  const float koi8_share = cyrillic_share(koi8, &koi8_letters);
  // Both charsets put Cyrillic letters at 0xC0..0xFF, so Russian text scores
  // 100 % either way; the tie goes to windows-1251, by far the commoner.
  const bool pick_koi8 = koi8_letters > 0 && koi8_share > cp1251_share;
  const float share = pick_koi8 ? koi8_share : cp1251_share;
  // Keeps Western text with a few accented letters from being read as Russian. "café" in
  // ISO-8859-1 has one high byte, which both charsets turn into a Cyrillic letter: 1 of 4 letters,
  // 0.25, so no guess is made.
  if (share < 0.5f) return nullptr;
  return pick_koi8 ? &kKoi8r : &kWin1251;
}

std::string decode_unlabelled(std::string_view bytes) {
  // UTF-8 is tried first because its rules are strict enough that non-ASCII text in a single-byte
  // charset rarely meets them. Plain ASCII returns here too, so the guess sees just bytes that are
  // not valid UTF-8.
  if (is_utf8(bytes)) return std::string(bytes);
  const Encoding* e = guess_unlabelled(bytes);
  // Without a guess the ASCII and well-formed parts are kept and the rest becomes U+FFFD, so the
  // result is valid UTF-8 on each path.
  return e == nullptr ? utf8_lossy(bytes) : decode(*e, bytes);
}

}  // namespace ostrakon::text
