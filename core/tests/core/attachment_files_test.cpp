// Saving cached attachments into a folder: real store rows and real files;
// the fetch step is a function so each id can succeed or fail on demand.
#include <gtest/gtest.h>

#include "core/core.h"
#include "core/tests/reading/support/seed.h"
#include "error/core_error.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

using ostrakon::testing::TempDir;

// Members are built in declaration order, so dir must stand before cache, whose path comes from
// it. They are torn down in reverse, which drops the fixture's hold on the store before the
// temporary folder goes.
class AttachmentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    store = reading::test::open_seeded_store(dir.path());
    message = reading::test::add_message(*store, 7);
    std::filesystem::create_directories(cache);
  }
  // Stores one attachment as both a row and a cached file. The cache name comes from the id and
  // not from the filename, so A1 and A3 can both be called report.pdf and still keep separate
  // bytes.
  AttachmentId attach(const std::string& id, const std::string& filename,
                      const std::string& bytes) {
    Attachment a;
    a.id = AttachmentId(id);
    a.message_id = message;
    a.part_id = "2";
    a.filename = filename;
    a.mime_type = "application/pdf";
    a.size = static_cast<int64_t>(bytes.size());
    a.local_path = (cache / (id + ".bin")).string();
    ostrakon::testing::write_file(*a.local_path, bytes);
    store->add_attachment(a);
    return a.id;
  }
  // Answers the row's cached file; an unknown id fails as the engine's
  // fetch does.
  Core::AttachmentFetch fetch() {
    // The lambda reads the store through this, so it must not be called after the fixture is gone.
    return [this](const AttachmentId& id) -> std::filesystem::path {
      auto a = store->get_attachment(id);
      if (!a) throw CoreError::not_found("attachment " + id.text());
      return *a->local_path;
    };
  }
  TempDir dir;
  std::filesystem::path cache = dir / "attachments";
  std::shared_ptr<store::Store> store;
  MessageId message;
};

// A1 and A3 share a filename and an unknown id stands between them. The second save must therefore
// pick a free name, and the failure in the middle must not stop the third id.
TEST_F(AttachmentFiles, SavesEachIdInOrderAndSkipsTheFailingOne) {
  auto core = Core::create(store, std::make_shared<ostrakon::testing::MemorySecretStore>());
  const auto a = attach("A1", "report.pdf", "one");
  const auto c = attach("A3", "report.pdf", "three");
  // The spaces and the %20 have to reach the disk as they are. Percent-decoding the path would
  // lead to another folder, and the reads below would fail.
  const auto dest = dir / "dest with %20";
  std::filesystem::create_directories(dest);
  ostrakon::testing::LogCapture logs;
  const auto vm = core.save_attachments_to_dir({a, AttachmentId("nope"), c}, dest, fetch());
  ASSERT_EQ(vm.saved.size(), 2u);
  EXPECT_EQ(vm.saved[0], (dest / "report.pdf").string());
  EXPECT_EQ(vm.saved[1], (dest / "report (1).pdf").string());
  EXPECT_EQ(ostrakon::testing::read_file(dest / "report.pdf"), "one");
  EXPECT_EQ(ostrakon::testing::read_file(dest / "report (1).pdf"), "three");
  EXPECT_EQ(vm.failed, std::vector<std::string>{"nope"});
  // The whole list of warnings is compared, so a second warning for the same id, or one for a
  // saved file, fails here too.
  EXPECT_EQ(
      logs.messages(spdlog::level::warn),
      std::vector<std::string>{"save_attachments_to_dir: skip nope: not found: attachment nope"});
}

// The folder's exact bytes are checked and written to; only the error
// text shows them lossily.
TEST_F(AttachmentFiles, DestinationMustBeAnExistingDirectory) {
  auto core = Core::create(store, std::make_shared<ostrakon::testing::MemorySecretStore>());
  const auto a = attach("A1", "x.pdf", "one");
  int fetched = 0;
  // Counts before it delegates, so a fetch that throws would be counted as well.
  auto counting = [&](const AttachmentId& id) {
    ++fetched;
    return fetch()(id);
  };
  ostrakon::testing::write_file(dir / "plain", "");
  struct Case {
    std::filesystem::path dir;
    std::string error;
  };
  // A plain file and a missing path give the same error. The byte 0xff is not valid UTF-8, so the
  // message holds the replacement character, EF BF BD, in its place.
  const Case cases[] = {
      {dir / "plain",
       "invalid argument: destination is not a directory: " + (dir / "plain").string()},
      {dir / "missing\xff", "invalid argument: destination is not a directory: " +
                                (dir / "missing").string() + "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    try {
      core.save_attachments_to_dir({a}, c.dir, counting);
      ADD_FAILURE() << c.dir;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.display(), c.error);
    }
  }
  // Both refusals came before the first fetch, so a bad folder costs no download.
  EXPECT_EQ(fetched, 0);

  const auto odd = dir / "odd\xff";
  std::filesystem::create_directories(odd);
  // The returned path is text too and shows the replacement character, while the file itself is
  // found under the original byte.
  const auto vm = core.save_attachments_to_dir({a}, odd, counting);
  EXPECT_EQ(vm.saved, std::vector<std::string>{(dir / "odd").string() + "\xef\xbf\xbd/x.pdf"});
  EXPECT_EQ(ostrakon::testing::read_file(odd / "x.pdf"), "one");
}

}  // namespace
}  // namespace ostrakon::core
