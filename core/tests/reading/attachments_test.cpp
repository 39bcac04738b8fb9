/*
 * Takes parsed mail parts through the cache and the store, then out again as exported copies. Each
 * test starts with a seeded store and one message in its own temporary folder, and runs parts
 * through store_parsed_attachments. It then reads the rows back and looks for the files at the
 * cache folder joined with each row's local path. Rows read before a second store call are kept on
 * purpose, because they are the only record of which old files must have gone.
 */
#include "reading/attachments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/tests/reading/support/file_size_limit.h"
#include "core/tests/reading/support/seed.h"
#include "error/core_error.h"
#include "reading/cache.h"
#include "testing/temp_dir.h"

namespace ostrakon::reading {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::read_file;
using ostrakon::testing::TempDir;
using ostrakon::testing::write_file;

// A part counts as inline exactly when it is given a content id, so tests choose both with one
// argument.
mime::ParsedAttachment part(std::string number, std::optional<std::string> filename,
                            std::string bytes, std::optional<std::string> cid = std::nullopt) {
  mime::ParsedAttachment p;
  p.part_id = std::move(number);
  p.mime_type = "application/pdf";
  p.filename = std::move(filename);
  p.content_id = std::move(cid);
  p.is_inline = p.content_id.has_value();
  // The size has to be taken before the next line moves the bytes away.
  p.size = static_cast<int64_t>(bytes.size());
  p.bytes = std::move(bytes);
  return p;
}

class Attachments : public ::testing::Test {
 protected:
  void SetUp() override {
    store = test::open_seeded_store(dir.path());
    id = test::add_message(*store, std::nullopt);  // a local Sent copy has no uid
  }
  // Declared first because the initialiser of cache reads it. Members are destroyed in reverse
  // order, so the store pointer is also let go before the folder.
  TempDir dir;
  // SetUp does not create this folder, so storing the first part has to.
  fs::path cache = dir / "data" / "attachments";
  std::shared_ptr<store::Store> store;
  MessageId id;
};

TEST_F(Attachments, PreparedRowNamesTheFileButKeepsThePartsOwnName) {
  auto named = prepare_attachment(id, part("1", "plan (final)/a.pdf", "abc", "<c@x>"), cache);
  EXPECT_EQ(named.row.message_id, id);
  EXPECT_EQ(named.row.part_id, "1");
  EXPECT_EQ(named.row.filename, "plan (final)/a.pdf");
  EXPECT_EQ(named.row.mime_type, "application/pdf");
  EXPECT_EQ(named.row.size, 3);
  EXPECT_TRUE(named.row.is_inline);
  EXPECT_EQ(named.row.content_id, "<c@x>");
  // The row keeps the sender's name, while the file name is cleaned: space, both brackets and the
  // slash each turn into "_", so " (" and ")/" give two in a row.
  EXPECT_EQ(named.row.local_path, named.row.id.text() + "-plan__final__a.pdf");
  EXPECT_EQ(named.path, cache / *named.row.local_path);
  EXPECT_EQ(named.bytes, "abc");

  auto unnamed = prepare_attachment(id, part("2", std::nullopt, ""), cache);
  EXPECT_EQ(unnamed.row.filename, std::nullopt);
  // Without a name the id stands in for it, so it appears twice, followed by ".bin".
  EXPECT_EQ(unnamed.row.local_path, unnamed.row.id.text() + "-" + unnamed.row.id.text() + ".bin");
  EXPECT_NE(unnamed.row.id, named.row.id);
}

TEST_F(Attachments, StoringPartsReplacesRowsAndFiles) {
  std::vector<mime::ParsedAttachment> first;
  first.push_back(part("1", "a.pdf", "AAAA"));
  first.push_back(part("2", std::nullopt, "BB"));
  store_parsed_attachments(*store, id, std::move(first), cache);
  const auto rows = store->list_attachments(id);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows)
    EXPECT_TRUE(resolve_valid_cache(cache, *r.local_path, static_cast<uint64_t>(r.size)))
        << r.part_id;
  EXPECT_EQ(read_file(cache / *rows[0].local_path), "AAAA");

  // A location stored as a full path elsewhere still names the file here.
  write_file(dir / "elsewhere", "not ours");
  store->set_attachment_local_path(rows[0].id, (dir / "x" / *rows[0].local_path).string());

  std::vector<mime::ParsedAttachment> second;
  second.push_back(part("1", "c.txt", "C"));
  store_parsed_attachments(*store, id, std::move(second), cache);
  const auto now = store->list_attachments(id);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].filename, "c.txt");
  // This row was pointed at a path under "x" where nothing exists. The file is still removed
  // because only the last component is used, and rows still holds the name read before that
  // change.
  EXPECT_FALSE(fs::exists(cache / *rows[0].local_path));
  EXPECT_FALSE(fs::exists(cache / *rows[1].local_path));
  EXPECT_EQ(read_file(dir / "elsewhere"), "not ours");

  // An empty list still clears the old rows, but must not create a folder it has nothing to put
  // in.
  store_parsed_attachments(*store, id, {}, dir / "never-created");
  EXPECT_TRUE(store->list_attachments(id).empty());
  EXPECT_FALSE(fs::exists(dir / "never-created"));
}

TEST_F(Attachments, FirstFailureEndsTheCallKeepingEarlierPartsWhole) {
  std::vector<mime::ParsedAttachment> parts;
  parts.push_back(part("1", "small.txt", "fits"));
  // 3 MiB against a limit of 2 MiB, so this part fails while the 4 bytes before it fit. The limit
  // holds for the whole process, the store's own files included, so it cannot be set to just a few
  // bytes.
  parts.push_back(part("2", "big.bin", std::string(3 << 20, 'x')));
  parts.push_back(part("3", "after.txt", "never"));
  try {
    // Lives inside the try block, so the normal limit is back before the handler and the checks
    // below run.
    test::FileSizeLimit limit(2 << 20);
    store_parsed_attachments(*store, id, std::move(parts), cache);
    ADD_FAILURE() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(e.detail(), "cache write: File too large");
  }
  const auto rows = store->list_attachments(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].filename, "small.txt");
  EXPECT_EQ(read_file(cache / *rows[0].local_path), "fits");
  // One entry in the folder means the failed part left no partial or temporary file and the third
  // part was not written.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);

  write_file(dir / "not-a-folder", "");
  std::vector<mime::ParsedAttachment> more;
  more.push_back(part("1", "x", "x"));
  EXPECT_THROW(store_parsed_attachments(*store, id, std::move(more), dir / "not-a-folder"),
               CoreError);
  // The row for small.txt is gone although the call threw: old rows do not survive a call that
  // fails on its folder.
  EXPECT_TRUE(store->list_attachments(id).empty());
}

TEST_F(Attachments, ExportCopiesUnderTheExportNameWithoutOverwriting) {
  std::vector<mime::ParsedAttachment> parts;
  parts.push_back(part("1", "отчёт: итог.pdf", "PDF"));
  store_parsed_attachments(*store, id, std::move(parts), cache);
  const auto row = store->list_attachments(id).at(0);
  const auto source = cache / *row.local_path;
  const auto out = dir / "Downloads";
  fs::create_directory(out);

  // Export names are cleaned less strictly than cache names: the colon becomes "_" but the space
  // stays. The second export finds the name taken and puts " (1)" before the extension.
  EXPECT_EQ(export_attachment(*store, row.id, source, out), (out / "отчёт_ итог.pdf").string());
  EXPECT_EQ(export_attachment(*store, row.id, source, out), (out / "отчёт_ итог (1).pdf").string());
  EXPECT_EQ(read_file(out / "отчёт_ итог (1).pdf"), "PDF");

  // An unknown id is reported as not found, with the id in the text. A missing source and a
  // missing target folder both come back as an invalid argument with the same system text.
  struct Case {
    AttachmentId id;
    fs::path source;
    fs::path dest;
    CoreError::Kind kind;
    std::string detail;
  } cases[] = {
      {AttachmentId("01JNOSUCH00000000000000000"), source, out, CoreError::Kind::NotFound,
       "attachment 01JNOSUCH00000000000000000"},
      {row.id, cache / "missing", out, CoreError::Kind::InvalidArgument,
       "save attachment: No such file or directory"},
      {row.id, source, dir / "no-such-folder", CoreError::Kind::InvalidArgument,
       "save attachment: No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      export_attachment(*store, c.id, c.source, c.dest);
      ADD_FAILURE() << c.detail;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.detail(), c.detail);
    }
  }
  // Only the two good exports are there, so none of the failed ones left a file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace ostrakon::reading
