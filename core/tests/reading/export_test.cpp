/*
 * Checks how an attachment gets a file name for saving and how it is copied into a folder without
 * touching what is there. export_file_name cleans the sender's name but does not shorten it.
 * numbered_name then adds the number and cuts the result to kMaxFileName. copy_into_dir_unique
 * tries those numbered names from 0 upwards until one is free or the numbers run out. The copy
 * tests use real folders and also check what a failed copy leaves behind.
 */
#include "reading/export.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace ostrakon::reading {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::read_file;
using ostrakon::testing::TempDir;
using ostrakon::testing::write_file;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Reads lead bytes only and trusts the length they announce, so it returns false just when the
// last sequence runs past the end. A lone first byte of "я" announces 2 bytes where 1 is left.
bool valid_utf8_prefix_cut(const std::string& s) {
  // A cut in the middle of a sequence leaves a lead byte without its tail.
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + n > s.size()) return false;
    i += n;
  }
  return true;
}

TEST(ExportFileName, Cleaning) {
  // A null want means that the result must equal the input.
  struct Case {
    std::optional<std::string> in;
    const char* want;
  } cases[] = {
      {std::nullopt, "attachment"},
      {"", "attachment"},
      {"   ", "attachment"},
      {"...", "attachment"},
      {". .", "attachment"},
      {"/", "_"},
      {"//..//", "__..__"},
      {"a/b:c\\d", "a_b_c_d"},
      {std::string("x\0y\x1f\x7fz", 6), "x_y__z"},
      {"c1\xc2\x85\xc2\x9f.txt", "c1__.txt"},
      {"\xc2\xa0 keep\xc2\xa0", "keep"},  // no-break space is white space
      {"report...", "report"},
      {"report. . .", "report. ."},
      {"  Отчёт за май.pdf ", "Отчёт за май.pdf"},
      {".bashrc", ".bashrc"},
      {std::string(1000, 'a'), nullptr},
  };
  for (const auto& c : cases) {
    // Each control character gives one "_", even U+0085, which takes two bytes. Trimming at the
    // end does not repeat until nothing is left to trim: "report. . ." loses one dot and one space
    // and keeps the rest.
    std::string got = export_file_name(c.in);
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.in.value_or("(absent)");
    } else {
      EXPECT_EQ(got, *c.in);  // cleaning keeps the length; numbering fits it
    }
  }
}

// Number 0 means the name as it is. Other numbers go before the last dot, so only ".gz" counts in
// "archive.tar.gz", while a dot at the very start begins no extension.
TEST(NumberedName, Candidates) {
  struct Case {
    const char* name;
    uint32_t n;
    const char* want;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 9999, "report (9999).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 3, "README (3)"},
      {".bashrc", 1, ".bashrc (1)"},
      {"trailing.", 1, "trailing (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST(NumberedName, LongNamesFitOnCharacterBoundaries) {
  // 128 Cyrillic letters are 256 bytes: one more than a file name may hold.
  std::string cyr = repeat("я", 128);
  struct Case {
    std::string name;
    uint32_t n;
    std::string want_end;
  } cases[] = {
      {cyr + ".pdf", 0, ".pdf"},
      {cyr + ".pdf", 1, " (1).pdf"},
      {cyr, 0, "я"},
      {cyr, 12, " (12)"},
      {"a" + cyr, 1, " (1)"},
      {std::string(1000, 'a') + ".txt", 9999, " (9999).txt"},
      {"x." + std::string(300, 'e'), 1, " (1)"},  // no room to keep such an extension
  };
  for (const auto& c : cases) {
    std::string got = numbered_name(c.name, c.n);
    // Suffix and extension are kept and the stem gives way. With " (1).pdf" taking 8 of 255 bytes,
    // 247 are left, which hold 123 two-byte letters, 254 bytes in all.
    EXPECT_LE(got.size(), kMaxFileName) << c.name;
    // At most 3 bytes may go unused, the most that a character of up to 4 bytes can waste at the
    // cut.
    EXPECT_GT(got.size(), kMaxFileName - 4) << c.name;
    EXPECT_TRUE(got.ends_with(c.want_end)) << got;
    EXPECT_TRUE(valid_utf8_prefix_cut(got)) << got;
  }
  EXPECT_EQ(numbered_name(repeat("я", 126) + ".ab", 0), repeat("я", 126) + ".ab");  // 255 bytes fit
}

TEST(CopyIntoDirUnique, NumbersAroundExistingFilesAndNeverOverwrites) {
  TempDir tmp;
  fs::path src = tmp / "src.bin";
  // The explicit length keeps the NUL byte inside the content, so a copy that stopped there would
  // be noticed.
  write_file(src, std::string("content\0bytes", 13));
  fs::path dest = tmp / "out";
  fs::create_directory(dest);
  write_file(dest / "report.pdf", "old");
  write_file(dest / "report (2).pdf", "older");

  // Number 0 is taken, so the first copy gets 1. The second finds 0, 1 and 2 taken and gets 3.
  fs::path first = copy_into_dir_unique(src, dest, "report.pdf");
  fs::path second = copy_into_dir_unique(src, dest, "report.pdf");
  EXPECT_EQ(first, dest / "report (1).pdf");
  EXPECT_EQ(second, dest / "report (3).pdf");
  EXPECT_EQ(read_file(first), std::string("content\0bytes", 13));
  EXPECT_EQ(read_file(dest / "report.pdf"), "old");
  EXPECT_EQ(read_file(dest / "report (2).pdf"), "older");

  // A dangling symlink under the name is taken as existing, not followed.
  fs::create_symlink(tmp / "elsewhere", dest / "link.txt");
  EXPECT_EQ(copy_into_dir_unique(src, dest, "link.txt"), dest / "link (1).txt");
  // Writing through the link would have created this target.
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));

  std::string cyr = repeat("я", 128) + ".pdf";
  fs::path a = copy_into_dir_unique(src, dest, cyr);
  fs::path b = copy_into_dir_unique(src, dest, cyr);
  // The cut depends on the number, as the suffix needs room, so each candidate is shortened
  // afresh.
  EXPECT_EQ(a.filename().string(), numbered_name(cyr, 0));
  EXPECT_EQ(b.filename().string(), numbered_name(cyr, 1));

  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The new file gets ordinary permissions, for example 0644 under a umask of 022.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(CopyIntoDirUnique, Failures) {
  TempDir tmp;
  fs::path src = tmp / "src.bin";
  write_file(src, "x");
  fs::path dest = tmp / "full";
  fs::create_directory(dest);
  // Number 0 is included, so this fills kMaxNumberedCopies + 1 names and leaves none to try.
  for (uint32_t n = 0; n <= kMaxNumberedCopies; ++n)
    write_file(dest / numbered_name("a.txt", n), "");
  try {
    copy_into_dir_unique(src, dest, "a.txt");
    ADD_FAILURE() << "expected no free name";
  } catch (const ExportError& e) {
    EXPECT_STREQ(e.what(), "no free name for a.txt");
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_FALSE(fs::exists(dest / "a (10000).txt"));

  fs::path empty = tmp / "empty";
  fs::create_directory(empty);
  try {
    copy_into_dir_unique(tmp / "missing", empty, "a.txt");
    ADD_FAILURE() << "expected a missing source";
  } catch (const ExportError& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  // A source that opens but cannot be read (a directory): the new file goes.
  try {
    // On Linux a directory can be opened for reading and fails only at the read.
    copy_into_dir_unique(tmp.path(), empty, "a.txt");
    ADD_FAILURE() << "expected a read failure";
  } catch (const ExportError& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
  }
  // Covers both failed copies above, since they share this folder.
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_THROW(copy_into_dir_unique(src, tmp / "no-such-dir", "a.txt"), ExportError);
}

}  // namespace
}  // namespace ostrakon::reading
