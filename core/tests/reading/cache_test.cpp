/*
 * Checks how cached attachment files are named, found again, written and turned into data URLs. A
 * cache name is the attachment id, a dash and the cleaned part name, and the naming tests work on
 * such strings alone. The lookup tests take a stored location, which may be an old full path, and
 * expect only its last component to be used inside the cache folder. The writer tests work on real
 * folders and list them afterwards to show that nothing extra stays. The inline map joins these
 * pieces, going from rows through lookup to file contents.
 */
#include "reading/cache.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "error/core_error.h"
#include "testing/temp_dir.h"

namespace ostrakon::reading {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::read_file;
using ostrakon::testing::TempDir;
using ostrakon::testing::write_file;

const AttachmentId kId("01JAAAAAAAAAAAAAAAAAAAAAAA");

// U8_NEXT moves i past one character and sets c below zero when the bytes are malformed. It needs
// a signed index, and since the length is passed in, a NUL byte counts as an ordinary character.
bool valid_utf8(const std::string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Dots are kept, so ".." stays as it is; with the id and dash in front the whole is still one
// ordinary file name. Slashes of either kind and the NUL byte are replaced, so a name cannot add a
// folder level or end early.
TEST(CacheFileName, CleansEveryCharacterButLettersDigitsAndThreeMarks) {
  struct Case {
    std::string name;
    std::string cleaned;
  } cases[] = {
      {"plan (final)/a.pdf", "plan__final__a.pdf"},
      {"Отчёт за 2024.docx", "Отчёт_за_2024.docx"},
      {"..", ".."},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"C:\\Windows\\x.exe", "C__Windows_x.exe"},
      {"日本語-版_1.txt", "日本語-版_1.txt"},
      {"٣Ⅻ½", "٣Ⅻ½"},                // digits, letter numbers and other numbers of any script
      {"smile😀.png", "smile_.png"},  // one "_" per character, not per byte
      {"\xff\xfe.bin", "__.bin"},    // broken UTF-8 never reaches the file name
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache_file_name(kId, c.name), kId.text() + "-" + c.cleaned) << c.name;
}

// A missing name differs from an empty one: here the id and ".bin" fill in, while an empty name
// above leaves just the id and the dash.
TEST(CacheFileName, PartWithoutNameUsesTheIdTwice) {
  EXPECT_EQ(cache_file_name_for(kId, std::nullopt), kId.text() + "-" + kId.text() + ".bin");
  EXPECT_EQ(cache_file_name_for(kId, "a b"), kId.text() + "-a_b");
}

TEST(CacheFileName, LongNamesAreCutOnACharacterBoundaryKeepingAShortExtension) {
  struct Case {
    std::string name;
    std::string ends_with;
  } cases[] = {
      {repeat("д", 150) + ".pdf", ".pdf"},              // 300 bytes of Cyrillic
      {repeat("a", 250) + ".tar.gz", ".gz"},            // only the last extension counts
      {repeat("ж", 120) + "." + repeat("x", 40), "ж"},  // a long extension is cut like the rest
      {"." + repeat("я", 200), "я"},                    // a leading dot is no extension
  };
  for (const auto& c : cases) {
    const auto name = cache_file_name(kId, c.name);
    // The two bounds work together: the first is the limit, the second shows that no more is cut
    // than a two-byte letter forces.
    EXPECT_LE(name.size(), kMaxCacheFileNameBytes) << c.name;
    EXPECT_GE(name.size(), kMaxCacheFileNameBytes - 1)
        << c.name;  // a cut loses at most a half letter
    EXPECT_TRUE(valid_utf8(name)) << name;
    EXPECT_TRUE(name.starts_with(kId.text() + "-")) << name;
    // For the name with 40 x's the ending "ж" proves that the cut fell before the dot, so the long
    // extension is gone entirely.
    EXPECT_TRUE(name.ends_with(c.ends_with)) << name;
  }
  // Short names are never touched.
  const auto exact = repeat("b", static_cast<int>(kMaxCacheFileNameBytes - kId.text().size() - 1));
  // Id, dash and the b's add up to exactly kMaxCacheFileNameBytes, so a name at the limit must
  // come through uncut.
  EXPECT_EQ(cache_file_name(kId, exact), kId.text() + "-" + exact);
}

// The name starts at 304 bytes, 150 two-byte letters and ".pdf", more than common file systems
// accept. After the cut the writer must be able to create it and leave it under just that name.
TEST(CacheFileName, CutNameCanBeCreated) {
  TempDir dir;
  const auto name = cache_file_name(kId, repeat("ф", 150) + ".pdf");
  write_cache_file(dir.path(), name, "x");
  EXPECT_EQ(read_file(dir / name), "x");
}

// One real file of five bytes, one folder and one link to the file, so lookups can tell the three
// kinds apart.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "01A-a.pdf", "12345");
    fs::create_directory(dir / "01B-folder");
    fs::create_symlink(dir / "01A-a.pdf", dir / "01C-link");
  }
  TempDir dir;
};

// A trailing "/" or "/." is ignored, but a trailing ".." is refused rather than resolved. The name
// with a NUL byte must be refused too: read as a C string it would end early and match the
// existing file.
TEST_F(Resolve, OnlyTheLastComponentJoinedToTheCacheFolderCounts) {
  struct Case {
    std::string stored;
    std::optional<std::string> found;  // file name inside the cache folder
  } cases[] = {
      {"01A-a.pdf", "01A-a.pdf"},
      {"/somewhere/else/01A-a.pdf", "01A-a.pdf"},
      {"../../01A-a.pdf", "01A-a.pdf"},
      {"01A-a.pdf/", "01A-a.pdf"},
      {"01A-a.pdf/.", "01A-a.pdf"},
      {"01C-link", "01C-link"},  // links are followed
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"01A-a.pdf/..", std::nullopt},
      {"01B-folder", std::nullopt},  // a directory is no cached file
      {"01Z-missing", std::nullopt},
      {std::string("01A-a.pdf\0x", 11), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = resolve_cached(dir.path(), c.stored);
    if (c.found)
      EXPECT_EQ(got, dir / *c.found) << c.stored;
    else
      EXPECT_EQ(got, std::nullopt) << c.stored;
  }
}

// The expected size must match exactly, so a longer file is refused just like a shorter one. For a
// link it is the target's length that counts, 5 here.
TEST_F(Resolve, ValidOnlyWhileTheLengthMatches) {
  EXPECT_EQ(resolve_valid_cache(dir.path(), "01A-a.pdf", 5), dir / "01A-a.pdf");
  EXPECT_EQ(resolve_valid_cache(dir.path(), "01A-a.pdf", 6), std::nullopt);  // cut short
  EXPECT_EQ(resolve_valid_cache(dir.path(), "01A-a.pdf", 4), std::nullopt);
  EXPECT_EQ(resolve_valid_cache(dir.path(), "01B-folder", 4096), std::nullopt);
  EXPECT_EQ(resolve_valid_cache(dir.path(), "01C-link", 5), dir / "01C-link");
}

// Only CoreError is caught, so another exception type fails the test by itself.
void expect_invalid_argument(const std::function<void()>& fn, const std::string& prefix) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << prefix;
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
    EXPECT_TRUE(e.detail().starts_with(prefix)) << e.what();
    // A detail equal to the bare prefix would pass the check above, so it must also be longer.
    EXPECT_GT(e.detail().size(), prefix.size()) << "no system error text";
  }
}

TEST(CacheWriter, ReplacesTheFileWholeAndLeavesNothingElse) {
  TempDir dir;
  const auto cache = dir / "a" / "b" / "attachments";
  ensure_cache_dir(cache);
  ensure_cache_dir(cache);  // an existing folder is fine
  write_cache_file(cache, "01A-x.bin", "first version, longer");
  // Shorter than the first text on purpose: writing over the old file without truncating it would
  // leave the tail of the first version.
  write_cache_file(cache, "01A-x.bin", "second");
  EXPECT_EQ(read_file(cache / "01A-x.bin"), "second");
  write_cache_file(cache, "01B-empty", "");
  // Empty content still makes a file, and a length of 0 is a valid match, not a sign of a missing
  // file.
  EXPECT_EQ(resolve_valid_cache(cache, "01B-empty", 0), cache / "01B-empty");

  // A link planted under the final name is replaced, not written through.
  write_file(dir / "outside", "keep");
  fs::create_symlink(dir / "outside", cache / "01C-l");
  write_cache_file(cache, "01C-l", "new");
  EXPECT_EQ(read_file(dir / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(cache / "01C-l"));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before comparing. The exact list also
  // shows that no temporary file is left.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"01A-x.bin", "01B-empty", "01C-l"}));
}

TEST(CacheWriter, FailuresCarryTheirPrefixAndTheSystemText) {
  TempDir dir;
  write_file(dir / "plain-file", "");
  // The path exists but is no folder, so existing alone is not enough; the next call has a plain
  // file as the parent.
  expect_invalid_argument([&] { ensure_cache_dir(dir / "plain-file"); }, "cache dir: ");
  expect_invalid_argument([&] { ensure_cache_dir(dir / "plain-file" / "sub"); }, "cache dir: ");
  // The writer does not create the cache folder itself, so callers need ensure_cache_dir first.
  expect_invalid_argument([&] { write_cache_file(dir / "missing", "01A-x", "x"); },
                          "cache write: ");
  // The cache sits one level down, so an escape to its parent stays inside
  // this test's own folder.
  const auto cache = dir / "cache";
  fs::create_directory(cache);
  expect_invalid_argument([&] { write_cache_file(cache, std::string(300, 'n'), "x"); },
                          "cache write: ");
  // The name must be one plain component. The last of these would land beside the cache folder,
  // which the check for "x" below looks for.
  for (const std::string bad : {"", ".", "..", "a/b", "../x"})
    expect_invalid_argument([&] { write_cache_file(cache, bad, "x"); }, "cache write: ");
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_TRUE(fs::is_empty(cache));
}

TEST(InlineMap, DataUrlsForCachedRowsWithAContentId) {
  TempDir dir;
  // These three bytes encode to "+/8A", which shows the standard base64 alphabet rather than the
  // URL one. The explicit length keeps the closing zero byte.
  write_file(dir / "01A-a.png", std::string("\xfb\xff\x00", 3));
  write_file(dir / "01B-b.gif", "GIF89");
  write_file(dir / "01D-d.png", "later");
  auto row = [](std::string id, std::optional<std::string> cid, std::optional<std::string> path,
                std::string mime, bool is_inline) {
    Attachment a;
    a.id = AttachmentId(std::move(id));
    a.content_id = std::move(cid);
    a.local_path = std::move(path);
    a.mime_type = std::move(mime);
    a.is_inline = is_inline;
    return a;
  };
  const std::vector<Attachment> rows = {
      row("A", "<a@x>", "01A-a.png", "image/png", true),
      row("B", "b@x", "/old/place/01B-b.gif", "image/gif", false),  // is_inline plays no part
      row("C", "<c@x>", "01C-missing.png", "image/png", true),
      row("E", "<e@x>", std::nullopt, "image/png", true),
      row("F", std::nullopt, "01B-b.gif", "image/gif", false),
      row("D", "<a@x>", "01D-d.png", "image/jpeg", true),  // same content id, later row wins
  };
  // Rows C, E and F drop out without an error, for a missing file, no path and no content id. Keys
  // are the content ids as stored, with or without angle brackets, and the type comes from the
  // row: D gives image/jpeg although its file ends in ".png".
  const auto map = build_inline_map(dir.path(), rows);
  EXPECT_EQ(map, (std::map<std::string, std::string, std::less<>>{
                     {"<a@x>", "data:image/jpeg;base64,bGF0ZXI="},
                     {"b@x", "data:image/gif;base64,R0lGODk="},
                 }));
  // Row A works when it is alone, so its absence above is due to D replacing it and not to a
  // failed lookup.
  EXPECT_EQ(build_inline_map(dir.path(), {rows[0]}).at("<a@x>"), "data:image/png;base64,+/8A");
}

}  // namespace
}  // namespace ostrakon::reading
