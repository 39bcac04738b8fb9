#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/log_capture.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::write_file;
using test::LayerFixture;

// Runs the test from an unrelated working folder, restored afterwards: the
// cache must not depend on where the process runs.
class WorkingDir {
 public:
  explicit WorkingDir(const fs::path& p) : previous_(fs::current_path()) {
    fs::create_directories(p);
    fs::current_path(p);
  }
  ~WorkingDir() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

class CacheCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    attachments_ = f_.dir / "attachments";
    fs::create_directories(attachments_);
    Message m;
    m.id = MessageId("M1");
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.uid = 1;
    m.body_state = BodyState::Full;
    f_.store->upsert_message(m);
  }

  void add_body(const std::string& text, const std::string& html, const std::string& structure) {
    f_.store->upsert_body({MessageId("M1"), structure, text, html, 1});
  }

  // An attachment row recording `stored` as its cached location.
  void add_row(const std::string& stored) {
    Attachment a;
    a.id = AttachmentId("T" + std::to_string(++rows_));
    a.message_id = MessageId("M1");
    a.part_id = std::to_string(rows_);
    a.mime_type = "application/octet-stream";
    f_.store->add_attachment(a);
    f_.store->set_attachment_local_path(a.id, stored);
  }

  uint64_t cache_size() {
    const auto reply = f_.call("cache_size");
    EXPECT_TRUE(reply.ok) << reply.body;
    return std::stoull(reply.body);
  }

  LayerFixture f_;
  fs::path attachments_;
  int rows_ = 0;
};

TEST_F(CacheCommands, EmptyCacheIsZero) { EXPECT_EQ(cache_size(), 0u); }

// Rows record file names; whatever a stored text says, only its last
// component inside the attachment folder counts and is deleted.
TEST_F(CacheCommands, SizeAndClearWorkInsideTheAttachmentFolderOnly) {
  const auto work = f_.dir / "work" / "deep";
  WorkingDir cwd(work);
  write_file(attachments_ / "a.bin", std::string(100, 'a'));
  write_file(attachments_ / "b.bin", std::string(50, 'b'));
  // Decoys where the stored texts point when read from the working folder
  // or as absolute paths.
  write_file(work / "a.bin", std::string(1000, 'x'));
  write_file(f_.dir / "outside.txt", std::string(1000, 'x'));
  write_file(f_.dir / "outside2.txt", std::string(1000, 'x'));
  add_row("a.bin");
  add_row("some/dir/b.bin");
  add_row("gone.bin");
  add_row("../../outside.txt");
  add_row((f_.dir / "outside2.txt").string());
  add_row("");
  add_row("..");
  add_body("hello", "<p>hi</p>", "{}");

  EXPECT_EQ(cache_size(), 100u + 50u + 5u + 9u + 2u);

  ostrakon::testing::LogCapture log;
  EXPECT_EQ(f_.call("clear_cache"), CommandReply::null());

  const std::string prefix = "clear_cache: failed to remove attachment file ";
  const std::string missing = ": No such file or directory";
  const std::vector<std::string> expected = {
      prefix + (attachments_ / "gone.bin").string() + missing,
      prefix + (attachments_ / "outside.txt").string() + missing,
      prefix + (attachments_ / "outside2.txt").string() + missing,
      prefix + ": names no file in the attachment folder",
      prefix + "..: names no file in the attachment folder",
  };
  EXPECT_EQ(log.messages(spdlog::level::warn), expected);

  EXPECT_FALSE(fs::exists(attachments_ / "a.bin"));
  EXPECT_FALSE(fs::exists(attachments_ / "b.bin"));
  EXPECT_TRUE(fs::exists(work / "a.bin"));
  EXPECT_TRUE(fs::exists(f_.dir / "outside.txt"));
  EXPECT_TRUE(fs::exists(f_.dir / "outside2.txt"));
  EXPECT_TRUE(fs::is_directory(attachments_));

  EXPECT_TRUE(f_.store->local_attachment_paths().empty());
  EXPECT_FALSE(f_.store->get_body(MessageId("M1")).has_value());
  EXPECT_EQ(f_.store->get_message(MessageId("M1")).body_state, BodyState::None);
  EXPECT_EQ(cache_size(), 0u);
}

// A previewed document leaves a copy for the opening program; the cache
// holds it as much as the cached file, also once no row names it.
TEST_F(CacheCommands, PreviewCopiesAreCountedAndCleared) {
  const auto previews = attachments_ / "previews";
  fs::create_directories(previews / "folder");
  write_file(attachments_ / "T1-report.pdf", std::string(100, 'a'));
  write_file(previews / "T1-report.pdf", std::string(100, 'a'));
  write_file(previews / "T0-older.odt", std::string(30, 'o'));
  write_file(f_.dir / "outside.txt", std::string(1000, 'x'));
  fs::create_symlink(f_.dir / "outside.txt", previews / "link.txt");
  add_row("T1-report.pdf");

  EXPECT_EQ(cache_size(), 100u + 100u + 30u);
  EXPECT_EQ(f_.call("clear_cache"), CommandReply::null());
  for (const char* name : {"T1-report.pdf", "T0-older.odt", "link.txt"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(previews / name))) << name;
  }
  EXPECT_TRUE(fs::exists(f_.dir / "outside.txt"));
  EXPECT_EQ(cache_size(), 0u);
}

TEST_F(CacheCommands, MissingFileCountsZeroAndDoesNotFail) {
  write_file(attachments_ / "kept.bin", std::string(10, 'k'));
  add_row("kept.bin");
  add_row("deleted-by-hand.bin");
  EXPECT_EQ(cache_size(), 10u);
}

}  // namespace
}  // namespace ostrakon::commands
