// save_attachment, save_attachments and preview_attachment with the engine's
// own fetch against a real Dovecot: the bytes the user gets are the parts'
// decoded bytes, whether the cache had them or they came over IMAP again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "json/strict.h"
#include "testing/dovecot.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon::commands {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::Dovecot;
using ostrakon::testing::read_file;
using ostrakon::testing::write_file;

// Two attachments under one name, and a shell script that calls itself a PDF.
const char kMessage[] =
    "From: Sender <sender@example.org>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Three files\r\n"
    "Message-ID: <three@test.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
    "--mix\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\n"
    "See the files.\r\n"
    "--mix\r\n"
    "Content-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "Zmlyc3Qgbm90ZXMK\r\n"
    "--mix\r\n"
    "Content-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
    "second notes\r\n"
    "--mix\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n"
    "#!/bin/sh\r\n"
    "echo owned\r\n"
    "--mix--\r\n";

// Points account A at a live Dovecot, delivers one message and has the engine fetch its body, so
// each test starts with three attachment rows whose files are cached. Tests then call drop_cache
// on a row to force the same command down the IMAP path.
class AttachmentSavePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = f.store->get_account(AccountId("A"));
    account.imap.host = "127.0.0.1";
    account.imap.port = dovecot.tls_port();
    account.imap.security = Security::Tls;
    account.login = dovecot.user();
    // The server's certificate is self-signed, so the account carries its fingerprint for the TLS
    // connection.
    account.pinned_cert_sha256 = dovecot.self_signed_sha256();
    f.store->upsert_account(account);
    f.engine->lock()->secrets()->set("ref", dovecot.password());
    dovecot.deliver("INBOX", kMessage);
    Message m;
    m.id = MessageId("m1");
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    // The UID comes from the server, because the stored row has to point at the message just
    // delivered for a fetch to find it.
    m.uid = dovecot.uids("INBOX").at(0);
    m.subject = "Three files";
    m.body_state = BodyState::Headers;
    f.store->upsert_message(m);
    // The row was stored by hand with headers only; this call brings in the body, and the
    // attachment rows read below exist only after it.
    const auto body = f.call(
        "get_message_body", json::dump(json::Ordered{{"messageId", "m1"}, {"allowImages", false}}));
    ASSERT_TRUE(body.ok) << body.body;
    rows = f.store->list_attachments(MessageId("m1"));
    // The inline text part gets no row. A fatal failure here in SetUp keeps the test body from
    // running, so tests may index rows 0 to 2 freely.
    ASSERT_EQ(rows.size(), 3u);
  }

  // The cached file of a row, gone: the next fetch goes to the server.
  void drop_cache(const Attachment& row) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(row.local_path);
    fs::remove(f.engine->lock()->attachments_dir() / *row.local_path);
  }

  // Declared before the fixture so that it is destroyed after it: the server outlives the engine
  // that connects to it.
  Dovecot dovecot;
  test::LayerFixture f;
  std::vector<Attachment> rows;
};

// The destination is a file URL with a host and an escape: %25 decodes to a percent sign, so
// a%25b.txt names a%b.txt on disk. The old content is longer than the attachment, so a write that
// did not truncate would leave a tail and fail the comparison.
TEST_F(AttachmentSavePeer, SaveAttachmentWritesThePartReplacingTheChosenFile) {
  const fs::path out = f.dir / "out";
  fs::create_directories(out);
  write_file(out / "a%b.txt", "an older, longer file the user chose to replace");
  // The cached pass has to come first, since it relies on the file SetUp left and the second pass
  // deletes it.
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "from the cache" : "over IMAP");
    if (!cached) drop_cache(rows[0]);
    const auto reply = f.call(
        "save_attachment",
        json::dump(json::Ordered{{"attachmentId", rows[0].id.text()},
                                 {"destPath", "file://localhost" + out.string() + "/a%25b.txt"}}));
    EXPECT_EQ(reply, CommandReply::null());
    EXPECT_EQ(read_file(out / "a%b.txt"), "first notes\n");
  }
  // A file under this name would mean the URL path was used without decoding.
  EXPECT_FALSE(fs::exists(out / "a%25b.txt"));
}

// The folder already holds notes.txt and two attachments bear that name, so they become "notes
// (1).txt" and "notes (2).txt" in the order of the ids, and the user's file stays untouched.
TEST_F(AttachmentSavePeer, SaveAttachmentsKeepsEveryFileUnderItsOwnName) {
  const fs::path out = f.dir / "saved";
  fs::create_directories(out);
  write_file(out / "notes.txt", "the user's own notes");
  // Only the second row loses its file, so a single call mixes cached parts with one fetched
  // again.
  drop_cache(rows[1]);
  json::Ordered ids = json::Ordered::array();
  for (const auto& r : rows) ids.push_back(r.id.text());
  // An unknown id is reported under "failed" while the command still succeeds and saves the
  // others.
  ids.push_back("missing");
  const auto reply = f.call(
      "save_attachments",
      json::dump(json::Ordered{{"attachmentIds", ids}, {"destDir", "file://" + out.string()}}));
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto vm = json::Ordered::parse(reply.body);
  EXPECT_EQ(vm.at("failed"), json::Ordered::array({"missing"}));
  std::vector<std::string> saved;
  for (const auto& p : vm.at("saved")) saved.push_back(fs::path(p.get<std::string>()).filename());
  EXPECT_EQ(saved, (std::vector<std::string>{"notes (1).txt", "notes (2).txt", "report.pdf"}));
  EXPECT_EQ(read_file(out / "notes.txt"), "the user's own notes");
  EXPECT_EQ(read_file(out / "notes (1).txt"), "first notes\n");
  // No line end here: in MIME the CRLF before a boundary belongs to the boundary, not to the part.
  // The CRLF inside the script below is content and is kept.
  EXPECT_EQ(read_file(out / "notes (2).txt"), "second notes");
  EXPECT_EQ(read_file(out / "report.pdf"), "#!/bin/sh\r\necho owned");
}

// Both the file name and the declared type say PDF, so only the part's bytes, which begin with #!,
// can give the script away. The refusal must be the same whether those bytes were cached or have
// just been fetched.
TEST_F(AttachmentSavePeer, PreviewOfAProgramNamedLikeADocumentIsRefused) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "from the cache" : "over IMAP");
    if (!cached) drop_cache(rows[2]);
    EXPECT_EQ(
        f.call("preview_attachment", json::dump(json::Ordered{{"attachmentId", rows[2].id.text()},
                                                              {"filename", "report.pdf"}})),
        CommandReply::error("preview-open: refusing to open an executable file"));
  }
}

}  // namespace
}  // namespace ostrakon::commands
