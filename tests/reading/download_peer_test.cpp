// Body and attachment download against a real Dovecot: what reaches the
// store and the cache folder, and what happens when the cache misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "core/tests/reading/support/file_size_limit.h"
#include "core/tests/reading/support/seed.h"
#include "error/core_error.h"
#include "imap/client.h"
#include "mime/message.h"
#include "reading/cache.h"
#include "reading/download.h"
#include "reading/render.h"
#include "testing/dovecot.h"
#include "testing/temp_dir.h"

namespace ostrakon::reading {
namespace {

namespace fs = std::filesystem;
using ostrakon::testing::Dovecot;
using ostrakon::testing::read_file;
using ostrakon::testing::TempDir;
using ostrakon::testing::write_file;

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// 150 Cyrillic letters: 300 bytes of UTF-8, more than a file name may hold.
const std::string kLongName = repeat("ю", 150) + ".pdf";

// Encodes each byte, plain ASCII included, so ю becomes %D1%8E. The loop variable is unsigned
// because a negative char would give a negative index after the shift.
std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// RFC 2231 parameter continuations, as mail programs write long names.
std::string rfc2231_filename(const std::string& name) {
  const auto encoded = percent_encoded(name);
  std::string out;
  // A multiple of 3, so a piece never ends inside a %XX group. The 304 bytes of kLongName encode
  // to 912 characters, which makes 16 pieces, the last with 12 characters.
  constexpr size_t kChunk = 60;
  for (size_t i = 0, n = 0; i < encoded.size(); i += kChunk, ++n) {
    // Only piece 0 carries the charset and the empty language between the quotes; the later pieces
    // hold just encoded text.
    out += ";\r\n filename*" + std::to_string(n) + "*=" + (n == 0 ? "UTF-8''" : "") +
           encoded.substr(i, kChunk);
  }
  return out;
}

// A newsletter-like message: text and HTML alternatives with a cid image
// and a remote one, a PDF with a long Cyrillic name, a nameless binary
// part and a forwarded message.
std::string rich_message() {
  // Tests pick attachments by position, so the order of the parts matters: row 0 is the cid image,
  // 1 the PDF, 2 the nameless part and 3 the forwarded message. Adding or moving a part changes
  // those indexes and the expected count of 4.
  return "From: Sender <sender@example.org>\r\n"
         "To: Alice <alice@example.org>\r\n"
         "Subject: Report\r\n"
         "Date: Tue, 15 Dec 2026 10:00:00 +0300\r\n"
         "Message-ID: <rich@test.example>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
         "--mix\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
         "--rel\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n"
         "Отчёт во вложении.\r\n"
         "--alt\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n"
         "<p>Отчёт</p><img src=\"cid:logo@test.example\">"
         "<img src=\"https://tracker.example/open.png\">\r\n"
         "--alt--\r\n"
         "--rel\r\n"
         "Content-Type: image/png\r\n"
         "Content-ID: <logo@test.example>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "iVBORw0KGgo=\r\n"
         "--rel--\r\n"
         "--mix\r\n"
         "Content-Type: application/pdf\r\n"
         "Content-Disposition: attachment" +
         rfc2231_filename(kLongName) +
         "\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQKJeLjz9MK\r\n"
         "--mix\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "AAECAwQFBgc=\r\n"
         "--mix\r\n"
         "Content-Type: message/rfc822\r\n\r\n"
         "From: Other <other@example.org>\r\n"
         "Subject: Forwarded\r\n\r\n"
         "Inner text.\r\n"
         "--mix--\r\n";
}

// big_size sets the number of base64 lines and is not an exact file size, so compare with the size
// in the stored row. small.txt stands before big.bin so that it is already cached when writing the
// big one fails.
std::string two_files_message(size_t big_size) {
  std::string big;
  for (size_t i = 0; i < big_size / 57; ++i)
    big += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";
  return "From: Sender <sender@example.org>\r\nTo: alice@example.org\r\nSubject: Big\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nTwo files.\r\n"
         "--b\r\nContent-Type: text/plain; name=\"small.txt\"\r\n\r\nsmall\r\n"
         "--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         big + "--b--\r\n";
}

// Only the start of the detail is compared, because the rest may hold system error text. An
// exception of another type is not caught here and fails the test.
void expect_error(const std::function<void()>& fn, CoreError::Kind kind,
                  const std::string& detail_prefix) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << detail_prefix;
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_TRUE(e.detail().starts_with(detail_prefix)) << e.what();
  }
}

// A folder that does not exist gives an empty set, the same as an empty folder, so a test can call
// this before anything was cached.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// The server is shared by the suite and SetUp does not empty its mailbox, so INBOX grows from test
// to test. The store and the cache folder are new each time, and a test reaches its own message
// through the id from deliver().
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dovecot = new Dovecot(); }
  static void TearDownTestSuite() {
    delete dovecot;
    dovecot = nullptr;
  }

  void SetUp() override {
    store = test::open_seeded_store(dir.path());
    imap.host = "127.0.0.1";
    imap.port = dovecot->tls_port();
    imap.security = Security::Tls;
    imap.login = dovecot->user();
    imap.password = dovecot->password();
    imap.pinned_cert_sha256 = dovecot->self_signed_sha256();
    imap.connect();
  }

  // Delivers the message and records it as synced, with its server uid.
  MessageId deliver(const std::string& raw) {
    dovecot->deliver("INBOX", raw);
    // Takes the last uid as that of the message just delivered, which holds because IMAP gives new
    // messages rising uids and the list is in that order.
    return test::add_message(*store, dovecot->uids("INBOX").back());
  }

  static Dovecot* dovecot;
  TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  fs::path cache = dir / "data" / "attachments";
  std::shared_ptr<store::Store> store;
  imap::ImapClient imap;
};

Dovecot* Download::dovecot = nullptr;

TEST_F(Download, BodyRowsAndCachedFilesMatchTheParts) {
  const auto raw = rich_message();
  const auto id = deliver(raw);
  // The number is the fetch time, which comes back in the body row below. The final true asks for
  // all attachments to be cached at once; with false only inline ones are.
  fetch_and_store_body(*store, imap, id, cache, 1234, true);

  const auto parsed = mime::parse_message(raw);
  const auto body = store->get_body(id);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (MessageBody{id, "{}", parsed.text_plain, parsed.text_html, 1234}));
  EXPECT_EQ(store->get_message(id).body_state, BodyState::Full);

  const auto rows = store->list_attachments(id);
  ASSERT_EQ(rows.size(), parsed.attachments.size());
  ASSERT_EQ(rows.size(), 4u);  // the cid image, the PDF, the nameless part, the forwarded message
  std::set<std::string> expected_files;
  // Rows are expected in the order in which the parser lists the parts, so both can be walked with
  // one index.
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& part = parsed.attachments[i];
    EXPECT_EQ(row.part_id, part.part_id);
    EXPECT_EQ(row.filename, part.filename);
    EXPECT_EQ(row.mime_type, part.mime_type);
    EXPECT_EQ(row.size, static_cast<int64_t>(part.bytes.size()));
    EXPECT_EQ(row.is_inline, part.is_inline);
    EXPECT_EQ(row.content_id, part.content_id);
    ASSERT_TRUE(row.local_path);
    EXPECT_EQ(*row.local_path, cache_file_name_for(row.id, part.filename));
    EXPECT_EQ(read_file(cache / *row.local_path), part.bytes);
    expected_files.insert(*row.local_path);
  }
  // Comparing whole sets also catches extra files, for example a temporary one left behind by a
  // write.
  EXPECT_EQ(files_in(cache), expected_files);

  const auto pdf =
      std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.filename == kLongName; });
  ASSERT_NE(pdf, rows.end());
  // The original name takes 304 bytes, so the cached name has to be shortened. The cut must keep
  // the extension and leave whole letters before it, not half of a two-byte one.
  EXPECT_LE(pdf->local_path->size(), kMaxCacheFileNameBytes);
  EXPECT_TRUE(pdf->local_path->ends_with("ююю.pdf")) << *pdf->local_path;
  const auto nameless = std::find_if(
      rows.begin(), rows.end(), [](auto& r) { return r.mime_type == "application/octet-stream"; });
  ASSERT_NE(nameless, rows.end());
  EXPECT_EQ(nameless->filename, std::nullopt);
  // Without a file name the attachment id stands in for it, so the id appears twice: once as the
  // prefix that cached names carry and once as the name itself.
  EXPECT_EQ(*nameless->local_path, nameless->id.text() + "-" + nameless->id.text() + ".bin");

  // Downloading again gives new rows and removes the first download's files.
  fetch_and_store_body(*store, imap, id, cache, 5678, true);
  const auto again = store->list_attachments(id);
  ASSERT_EQ(again.size(), rows.size());
  std::set<std::string> new_files;
  for (size_t i = 0; i < again.size(); ++i) {
    // Cached names are built from the row id, so new ids mean new files. The old ones would pile
    // up if the second download did not remove them.
    EXPECT_NE(again[i].id, rows[i].id);
    new_files.insert(*again[i].local_path);
  }
  EXPECT_EQ(files_in(cache), new_files);
}

// The message has one remote image, so the blocked count is 1 or 0 and the remote address appears
// in the HTML only when allowed. The cid image is embedded from the cache as a data URI in both
// cases.
TEST_F(Download, RenderingBlocksRemoteImagesUnlessAllowed) {
  const auto id = deliver(rich_message());
  fetch_and_store_body(*store, imap, id, cache, 1, true);
  struct Case {
    bool allow;
    uint32_t blocked;
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    const auto r = render_stored_body(*store, id, c.allow, cache);
    EXPECT_EQ(r.attachment_ids.size(), 4u);
    EXPECT_EQ(r.blocked_remote, c.blocked);
    ASSERT_TRUE(r.html);
    EXPECT_NE(r.html->find("src=\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos)
        << *r.html;
    EXPECT_EQ(r.html->find("tracker.example") != std::string::npos, c.allow) << *r.html;
    EXPECT_EQ(r.text, mime::parse_message(rich_message()).text_plain);
  }
}

TEST_F(Download, MissingOrCutFilesAreDownloadedAgainAndValidOnesServedOffline) {
  const auto id = deliver(rich_message());
  fetch_and_store_body(*store, imap, id, cache, 1, true);
  const auto rows = store->list_attachments(id);
  const auto& deleted = rows[1];
  const auto& cut = rows[2];
  const auto deleted_bytes = read_file(cache / *deleted.local_path);
  const auto cut_bytes = read_file(cache / *cut.local_path);
  fs::remove(cache / *deleted.local_path);
  // One missing byte is enough to make the file invalid, because its length no longer matches the
  // size in the row.
  fs::resize_file(cache / *cut.local_path, cut_bytes.size() - 1);
  EXPECT_FALSE(resolve_valid_cache(cache, *cut.local_path, static_cast<uint64_t>(cut.size)));

  // The repair must reuse the path already recorded in the row, so the name stays the same and no
  // second file appears.
  EXPECT_EQ(fetch_attachment(*store, imap, deleted.id, cache), cache / *deleted.local_path);
  EXPECT_EQ(read_file(cache / *deleted.local_path), deleted_bytes);
  EXPECT_EQ(fetch_attachment(*store, imap, cut.id, cache), cache / *cut.local_path);
  EXPECT_EQ(read_file(cache / *cut.local_path), cut_bytes);

  // A valid file needs no server: a client that never connected will do.
  imap::ImapClient offline;
  for (const auto& row : rows)
    EXPECT_EQ(fetch_attachment(*store, offline, row.id, cache), cache / *row.local_path);
}

// Passing false is the prefetch case: the rows for all four attachments are stored, but only the
// inline image gets a file, since rendering the body needs it.
TEST_F(Download, PrefetchedAttachmentsAreCachedOneByOneOnDemand) {
  const auto id = deliver(rich_message());
  fetch_and_store_body(*store, imap, id, cache, 1, false);
  const auto rows = store->list_attachments(id);
  ASSERT_EQ(rows.size(), 4u);
  // The inline image is the body's own and cached at once; the rest wait.
  std::set<std::string> cached;
  for (const auto& row : rows) {
    // local_path is set exactly for the inline rows, so an empty one means the attachment has not
    // been downloaded yet.
    EXPECT_EQ(row.local_path.has_value(), row.is_inline) << row.part_id;
    if (row.local_path) cached.insert(*row.local_path);
  }
  EXPECT_EQ(cached.size(), 1u);
  EXPECT_EQ(files_in(cache), cached);
  EXPECT_NE(render_stored_body(*store, id, false, cache).html->find("src=\"data:image/png"),
            std::string::npos);

  const auto parsed = mime::parse_message(rich_message());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto path = fetch_attachment(*store, imap, rows[i].id, cache);
    EXPECT_EQ(read_file(path), parsed.attachments[i].bytes);
    // The row keeps the bare file name, while the call returns the full path. Code that reads
    // local_path has to join it to the cache folder.
    EXPECT_EQ(store->get_attachment(rows[i].id)->local_path, path.filename().string());
  }
  EXPECT_NE(render_stored_body(*store, id, false, cache).html->find("data:image/png"),
            std::string::npos);
}

TEST_F(Download, UnwritableCacheKeepsEveryRowAndReportsTheError) {
  const auto id = deliver(rich_message());
  // A regular file where a folder is needed makes creating the cache folder fail, whichever user
  // runs the tests.
  write_file(dir / "blocker", "");
  expect_error(
      [&] { fetch_and_store_body(*store, imap, id, dir / "blocker" / "attachments", 1, true); },
      CoreError::Kind::InvalidArgument, "cache dir: ");
  // The body and the attachment rows must survive the error. Their empty local_path is what lets a
  // later fetch find and repair them.
  ASSERT_TRUE(store->get_body(id));
  const auto rows = store->list_attachments(id);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) EXPECT_EQ(row.local_path, std::nullopt);

  // Once the folder can be written, each attachment is fetched on demand.
  const auto path = fetch_attachment(*store, imap, rows[1].id, cache);
  EXPECT_TRUE(
      resolve_valid_cache(cache, path.filename().string(), static_cast<uint64_t>(rows[1].size)));
}

// The limit of 2 MiB lies between the two attachments: small.txt fits and big.bin does not. The
// failed one must leave neither a path in its row nor a partial file in the folder.
TEST_F(Download, FailedWriteLeavesLaterRowsWithoutAFile) {
  constexpr size_t kBig = 3 << 20;
  const auto id = deliver(two_files_message(kBig));
  {
    test::FileSizeLimit limit(2 << 20);
    expect_error([&] { fetch_and_store_body(*store, imap, id, cache, 1, true); },
                 CoreError::Kind::InvalidArgument, "cache write: File too large");
  }
  const auto rows = store->list_attachments(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].filename, "small.txt");
  ASSERT_TRUE(rows[0].local_path);
  EXPECT_TRUE(resolve_valid_cache(cache, *rows[0].local_path, static_cast<uint64_t>(rows[0].size)));
  EXPECT_EQ(rows[1].local_path, std::nullopt);
  // Set equality shows that the truncated big.bin was removed and not just left out of the row.
  EXPECT_EQ(files_in(cache), std::set<std::string>{*rows[0].local_path});

  // The earlier failure is not final: the row still names the part, so an on-demand fetch can
  // complete it.
  const auto path = fetch_attachment(*store, imap, rows[1].id, cache);
  EXPECT_EQ(fs::file_size(path), static_cast<uint64_t>(rows[1].size));
}

TEST_F(Download, RefusalsChangeNothing) {
  // A message without a uid cannot be asked for on the server, so the download is refused before a
  // body row is written.
  const auto unsynced = test::add_message(*store, std::nullopt);
  expect_error([&] { fetch_and_store_body(*store, imap, unsynced, cache, 1, true); },
               CoreError::Kind::InvalidArgument, "message has no uid (not synced)");
  EXPECT_FALSE(store->get_body(unsynced));

  // This row is added by hand because the refused download above stored none, and fetch_attachment
  // needs an existing row to get as far as the missing uid.
  Attachment local;
  local.id = AttachmentId::generate();
  local.message_id = unsynced;
  local.part_id = "1";
  local.mime_type = "text/plain";
  local.size = 3;
  store->add_attachment(local);
  expect_error([&] { fetch_attachment(*store, imap, local.id, cache); },
               CoreError::Kind::InvalidArgument, "no uid");

  const AttachmentId unknown("01JUNKNOWN0000000000000000");
  expect_error([&] { fetch_attachment(*store, imap, unknown, cache); }, CoreError::Kind::NotFound,
               "attachment " + unknown.text());

  const auto id = deliver(rich_message());
  // False leaves the ordinary attachments without files. With a valid cached file the fetch below
  // would be served from disk and never look for the part.
  fetch_and_store_body(*store, imap, id, cache, 1, false);
  const auto rows = store->list_attachments(id);
  // Copies the row instead of keeping an iterator, choosing one that is not inline and so has no
  // cached file yet.
  const auto row = *std::find_if(rows.begin(), rows.end(), [](auto& r) { return !r.is_inline; });
  store->with_conn([&](store::Conn& c) {
    // The message has no part 9, so the lookup fails only after the row and its uid were found.
    // The error must leave local_path empty and add no file.
    c.execute("UPDATE attachments SET part_id = '9' WHERE id = ?1", row.id);
  });
  expect_error([&] { fetch_attachment(*store, imap, row.id, cache); }, CoreError::Kind::NotFound,
               "part 9 for attachment " + row.id.text());
  EXPECT_EQ(store->get_attachment(row.id)->local_path, std::nullopt);
  EXPECT_EQ(files_in(cache).size(), 1u);  // the inline image's, cached with the body
}

}  // namespace
}  // namespace ostrakon::reading
