// save_attachment, save_attachments and preview_attachment through the
// command layer on real files; the engine's fetch step is a function here
// so that each id answers a chosen cached file or the engine's error.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "error/core_error.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// Replaces the engine's fetch step with a lookup in files. The lambda that table() registers
// captures this, so a Fetches must outlive the fixture that runs its table, and the tests declare
// it first for that reason. Paths put into files after the fixture is built are still found, since
// the lookup happens at call time.
struct Fetches {
  std::map<std::string, std::filesystem::path> files;
  // Raised before the lookup, so an id without a file counts as a fetch too; atomic so that a
  // handler off the test's thread can add to it.
  std::atomic<int> calls{0};

  CommandTable table() {
    CommandTable t = standard_table();
    register_attachment_save_commands(t, [this](core::Core&, const AttachmentId& id) {
      ++calls;
      auto it = files.find(id.text());
      if (it == files.end()) throw CoreError::not_found("attachment " + id.text());
      return it->second;
    });
    return t;
  }
};

// Joins the pieces into JSON without escaping, so they must hold no quote or backslash.
std::string args(const std::string& id, const std::string& key, const std::string& value) {
  return R"({"attachmentId":")" + id + R"(",")" + key + R"(":")" + value + "\"}";
}

TEST(AttachmentSaveCommands, SaveAttachmentWritesTheChosenFile) {
  Fetches fetches;
  LayerFixture f(fetches.table());
  testing::write_file(f.dir / "cached.bin", "content");
  fetches.files["A1"] = f.dir / "cached.bin";
  // Longer than "content", so an overwrite that did not truncate would leave a tail and fail the
  // comparison below.
  testing::write_file(f.dir / "a%b.pdf", "older and longer content");

  struct Case {
    std::string id;
    std::string dest;
    CommandReply reply;
    std::filesystem::path written;  // empty: nothing to check
  };
  const std::string d = f.dir.path().string();
  // In URL form the host may be localhost but not "server", and "%25" is decoded once: a%25b.pdf
  // lands on a%b.pdf.
  const Case cases[] = {
      // Decoded from the URL, replacing the file that was there.
      {"A1", "file://localhost" + d + "/a%25b.pdf", CommandReply::null(), f.dir / "a%b.pdf"},
      // A plain path keeps its "%20".
      {"A1", d + "/x%20y.pdf", CommandReply::null(), f.dir / "x%20y.pdf"},
      {"A1",
       "file://server" + d + "/z.pdf",
       CommandReply::error("attachment-bad-url: file://server" + d + "/z.pdf"),
       {}},
      {"A1",
       d + "/missing/z.pdf",
       CommandReply::error("save-attachment-copy: No such file or directory"),
       {}},
      {"nope", d + "/n.pdf", CommandReply::error("not found: attachment nope"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("save_attachment", args(c.id, "destPath", c.dest)), c.reply) << c.dest;
    if (!c.written.empty()) {
      EXPECT_EQ(testing::read_file(c.written), "content") << c.dest;
    }
  }
  // The failed fetch of "nope" must not leave an empty or partial destination behind.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "n.pdf"));
}

TEST(AttachmentSaveCommands, SaveAttachmentsChecksTheFolderBeforeAnyFetch) {
  Fetches fetches;
  LayerFixture f(fetches.table());
  // A regular file: the path exists, so it is the directory check that has to refuse it.
  testing::write_file(f.dir / "plain", "");
  const std::string d = f.dir.path().string();
  EXPECT_EQ(f.call("save_attachments", R"({"attachmentIds":["A1"],"destDir":"file://host/x"})"),
            CommandReply::error("attachment-bad-url: file://host/x"));
  EXPECT_EQ(
      f.call("save_attachments", R"({"attachmentIds":["A1"],"destDir":")" + d + "/plain\"}"),
      CommandReply::error("invalid argument: destination is not a directory: " + d + "/plain"));
  // A1 has no file here, yet a fetch of it would still have raised the count, so zero shows that
  // both refusals came first.
  EXPECT_EQ(fetches.calls, 0);
  // A failing id only lands in failed.
  EXPECT_EQ(
      f.call("save_attachments", R"({"attachmentIds":["gone"],"destDir":"file://)" + d + "\"}"),
      CommandReply::value(R"({"saved":[],"failed":["gone"]})"));
}

TEST(AttachmentSaveCommands, PreviewRefusesProgramsAndPassesEngineErrors) {
  Fetches fetches;
  LayerFixture f(fetches.table());
  // The name says PDF but the content starts like a shell script, so the refusal cannot rest on
  // the extension.
  testing::write_file(f.dir / "report.pdf", "#!/bin/sh\necho owned\n");
  fetches.files["A1"] = f.dir / "report.pdf";
  // The filename argument is optional, and giving a harmless name must not change the refusal.
  for (const char* extra : {"", R"(,"filename":"report.pdf")"}) {
    EXPECT_EQ(f.call("preview_attachment", std::string(R"({"attachmentId":"A1")") + extra + "}"),
              CommandReply::error("preview-open: refusing to open an executable file"));
  }
  EXPECT_EQ(f.call("preview_attachment", R"({"attachmentId":"nope"})"),
            CommandReply::error("not found: attachment nope"));
}

}  // namespace
}  // namespace ostrakon::commands
