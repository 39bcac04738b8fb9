/*
 * Checks how a stored message body is made ready to show. The fixture puts attachment rows and a
 * body into the store, while the tests write the cached files themselves, so a row can exist
 * without a usable file. render_stored_body joins the two: images named by content id become data
 * URLs, and remote images are either kept or removed and counted. The plain text is passed on as
 * stored.
 */
#include "reading/render.h"

#include <gtest/gtest.h>

#include "core/tests/reading/support/seed.h"
#include "error/core_error.h"
#include "testing/temp_dir.h"

namespace ostrakon::reading {
namespace {

using ostrakon::testing::TempDir;
using ostrakon::testing::write_file;

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    store = test::open_seeded_store(dir.path());
    id = test::add_message(*store, 7);
  }
  // Only adds the row. The local path is stored as given, whether or not a file is there.
  AttachmentId attach(const std::string& part, std::optional<std::string> cid,
                      std::optional<std::string> local_path, const std::string& mime) {
    Attachment a;
    a.id = AttachmentId::generate();
    a.message_id = id;
    a.part_id = part;
    a.mime_type = mime;
    a.content_id = std::move(cid);
    a.is_inline = a.content_id.has_value();
    a.local_path = std::move(local_path);
    store->add_attachment(a);
    return a.id;
  }
  // Either form may be absent; the store gets nullopt for it, not an empty string.
  void body(std::optional<std::string> text, std::optional<std::string> html) {
    MessageBody b;
    b.message_id = id;
    b.mime_structure_json = "{}";
    b.text_plain = std::move(text);
    b.text_html = std::move(html);
    b.fetched_at = 5;
    store->upsert_body(b);
  }
  TempDir dir;
  std::filesystem::path cache = dir / "attachments";
  std::shared_ptr<store::Store> store;
  MessageId id;
};

TEST_F(Render, InlineImagesFromTheCacheAndRemoteImagesCounted) {
  std::filesystem::create_directory(cache);
  write_file(cache / "01A-logo.png", "PNG!");
  write_file(cache / "01C-x.gif", "GIF");
  // A braced list is evaluated from left to right, so the rows are added in this order. The result
  // must list all four ids in the same order, including parts that no image uses.
  const std::vector<AttachmentId> ids = {
      attach("1", "<logo@x>", "01A-logo.png", "image/png"),
      attach("2", "<gone@x>", std::nullopt, "image/png"),  // not cached
      attach("3", "<dir@x>", "01B-dir", "image/png"),      // names a folder, not a file
      attach("4", std::nullopt, "01C-x.gif", "image/gif"),
  };
  std::filesystem::create_directory(cache / "01B-dir");
  body("plain text",
       R"(<p>Hi</p><img src="cid:logo@x"><img src="cid:gone@x"><img src="cid:dir@x">)"
       R"(<img src="https://tracker.example/a.png"><img src="http://x.example/b.gif">)");

  struct Case {
    bool allow;
    uint32_t blocked;
    bool remote_kept;
  } cases[] = {{false, 2, false}, {true, 0, true}};
  // The same stored body is rendered twice, first with remote images blocked. That they are back
  // in the second round shows that blocking does not change what is stored.
  for (const auto& c : cases) {
    const auto r = render_stored_body(*store, id, c.allow, cache);
    EXPECT_EQ(r.attachment_ids, ids);
    EXPECT_EQ(r.text, "plain text");
    EXPECT_EQ(r.blocked_remote, c.blocked);
    ASSERT_TRUE(r.html);
    EXPECT_NE(r.html->find(R"(src="data:image/png;base64,UE5HIQ==")"), std::string::npos)
        << *r.html;
    // Images whose file is missing or is a folder must not keep their cid address either.
    EXPECT_EQ(r.html->find("cid:"), std::string::npos) << *r.html;
    EXPECT_EQ(r.html->find("tracker.example") != std::string::npos, c.remote_kept) << *r.html;
    EXPECT_EQ(r.html->find("x.example/b.gif") != std::string::npos, c.remote_kept) << *r.html;
  }
}

TEST_F(Render, TextOnlyBodyAndMissingBody) {
  // The handler inspects the error and throws it again, because EXPECT_THROW still has to see it
  // leave the statement.
  EXPECT_THROW(
      try { render_stored_body(*store, id, false, cache); } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::NotFound);
        EXPECT_EQ(e.detail(), "body " + id.text());
        throw;
      },
      CoreError);

  body("только текст <img src=http://x/>", std::nullopt);
  const auto r = render_stored_body(*store, id, false, cache);
  // The img tag in plain text is neither removed nor counted, and html stays absent instead of
  // being built from the text.
  EXPECT_EQ(r, (RenderedBody{{}, std::nullopt, "только текст <img src=http://x/>", 0}));
}

}  // namespace
}  // namespace ostrakon::reading
