// The cached attachment files of the local copies the outbox removes: the
// rows keep bare file names, which name files of the attachments folder and
// never a file of the same name in the process's working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/drafts.h"
#include "outbox/process.h"
#include "outbox/queue.h"
#include "tests/outbox/support/outbox_fixture.h"
#include "text/base64.h"

namespace ostrakon::outbox::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'700'000'000'000;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class OutboxFiles : public OutboxPeer {
 protected:
  void SetUp() override {
    OutboxPeer::SetUp();
    fs::create_directories(dir / "work");
    old_cwd = fs::current_path();
    fs::current_path(dir / "work");
  }
  void TearDown() override { fs::current_path(old_cwd); }

  core::DraftInput draft() const {
    core::DraftInput d;
    d.account_id = "A";
    d.to = {{std::nullopt, "bob@example.org"}};
    d.subject = "notes";
    d.text_body = "see the file";
    d.attachments = {{"notes.txt", "text/plain", text::base64_encode("cached bytes")}};
    return d;
  }

  // A send of draft() with its optimistic Sent copy, whose attachment the
  // send cached; a file of the same name waits in the working folder.
  ActionId send_with_copy(std::string& cached) {
    const auto id = core::send_body(*store, events, self, attachments(), draft(), 60, true, kNow);
    const auto copy = SendPayload::from_json(store->get_action(id)->payload_json);
    cached = only_cached_name(copy.optimistic_message_id.value());
    write_file(fs::current_path() / cached, "the user's own file");
    return id;
  }

  std::string only_cached_name(const MessageId& message) {
    const auto rows = store->list_attachments(message);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty() || !rows[0].local_path) return "missing";
    EXPECT_TRUE(fs::exists(attachments() / *rows[0].local_path));
    return *rows[0].local_path;
  }

  void expect_only_the_cached_file_gone(const std::string& name) {
    EXPECT_FALSE(fs::exists(attachments() / name)) << name;
    EXPECT_TRUE(fs::exists(fs::current_path() / name)) << name;
  }

  fs::path attachments() const { return dir / "attachments"; }

  fs::path old_cwd;
};

TEST_F(OutboxFiles, CancelledSendTakesItsCopysFile) {
  std::string cached;
  const auto id = send_with_copy(cached);
  ASSERT_TRUE(cancel_send(*store, events, self, attachments(), id, kNow));
  expect_only_the_cached_file_gone(cached);
}

TEST_F(OutboxFiles, DiscardedSendTakesItsCopysFile) {
  std::string cached;
  const auto id = send_with_copy(cached);
  store->set_action_status(id, ActionStatus::Failed, "invalid argument: smtp: refused");
  ASSERT_TRUE(discard_send(*store, events, self, attachments(), id));
  expect_only_the_cached_file_gone(cached);
}

// The draft a delivered send replaced had its attachment cached, as opening
// a synced draft does.
TEST_F(OutboxFiles, DeliveredSendTakesTheReplacedDraftsFile) {
  auto input = draft();
  const auto draft_id = core::upsert_local_draft_row(*store, self, input, kNow).draft_id;
  Attachment a;
  a.id = AttachmentId("att-draft");
  a.message_id = draft_id;
  a.part_id = "2";
  a.filename = "plan.txt";
  a.mime_type = "text/plain";
  a.size = 4;
  a.local_path = "att-draft-plan.txt";
  store->add_attachment(a);
  fs::create_directories(attachments());
  write_file(attachments() / *a.local_path, "plan");
  write_file(fs::current_path() / *a.local_path, "the user's own file");
  input.replaces_message_id = draft_id.text();
  input.attachments.clear();
  core::send_body(*store, events, self, attachments(), input, 0, true, kNow);

  auto smtp = smtp_client();
  auto imap = imap_client();
  imap.connect();
  EXPECT_EQ(process_outbox(smtp, imap, *store, events, kA, self, attachments(), kNow), 1u);
  EXPECT_THROW(store->get_message(draft_id), CoreError);
  expect_only_the_cached_file_gone(*a.local_path);
}

}  // namespace
}  // namespace ostrakon::outbox::test
