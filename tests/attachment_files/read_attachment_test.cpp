// Picked paths and the composer's file read, on real files in a temporary
// folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "attachment_files/attachment_read.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace ostrakon::attachment_files {
namespace {

using testing::TempDir;

// Checks how a picked path or file URL becomes a local path, how a MIME type is guessed from a
// name, and how a file is read into JSON with base64 content. Two helpers turn a call's result or
// its AttachmentError into one string, so a single table can hold both successes and refusals. The
// read tests create real files, including sparse ones at the size limit, because the outcome
// depends on the file's type, size and permissions.
std::string outcome_of_path(std::string_view text) {
  try {
    // The prefix keeps a returned path apart from an error text, even when that path is empty or
    // looks like a URL.
    return "path:" + normalize_picked_path(text).string();
  } catch (const AttachmentError& e) {
    return e.what();
  }
}

TEST(NormalizePickedPath, PathsAndFileUrls) {
  struct Case {
    std::string text;
    std::string want;
  };
  // For file URLs the host must be empty or localhost in any case, and a path must follow. The
  // query and fragment are dropped. Escapes are decoded once, so a%25b becomes a%b, and a
  // malformed one such as %zz stays as it is. Dot segments are resolved after decoding:
  // /a/%2e%2E/c becomes /a/../c and then /c.
  const Case cases[] = {
      {"", "path:"},
      {"/tmp/a b.pdf", "path:/tmp/a b.pdf"},
      {"/tmp/a%20b.pdf", "path:/tmp/a%20b.pdf"},  // a plain path is never decoded
      {"relative/x", "path:relative/x"},
      {"file:/", "path:file:/"},                // shorter than "file://"
      {"FILE:///tmp/x", "path:FILE:///tmp/x"},  // the scheme is matched byte for byte
      {"https://host/x", "path:https://host/x"},
      {"file:///Users/a/My%20File.pdf", "path:/Users/a/My File.pdf"},
      {"file://localhost/tmp/a%25b.pdf", "path:/tmp/a%b.pdf"},
      {"file://LocalHost/tmp/x", "path:/tmp/x"},
      {"file:///tmp/x?query=1#frag", "path:/tmp/x"},
      {"file:///tmp/%D0%BF.txt", "path:/tmp/п.txt"},
      {"file:///tmp/%zz", "path:/tmp/%zz"},
      {"file:///a/./b/../c", "path:/a/c"},
      {"file:///a/%2e%2E/c", "path:/c"},
      {"file:///", "path:/"},
      {"file://server/share/x", "attachment-bad-url: file://server/share/x"},
      {"file://localhost.evil/x", "attachment-bad-url: file://localhost.evil/x"},
      {"file://localhost:22/x", "attachment-bad-url: file://localhost:22/x"},
      {"file://", "attachment-bad-url: file://"},
      {"file://localhost", "attachment-bad-url: file://localhost"},
      // The system call would stop at the NUL and open another file.
      {"file:///etc/passwd%00.png", "attachment-bad-url: file:///etc/passwd%00.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of_path(c.text), c.want) << c.text;
}

TEST(GuessMime, ByExtensionInAnyCase) {
  struct Case {
    const char* name;
    const char* mime;
  };
  // Only the last extension counts, so a.tar.gz is gzip. A leading dot does not start an
  // extension, and an unknown or non-UTF-8 one falls back to application/octet-stream.
  const Case cases[] = {{"report.PDF", "application/pdf"},
                        {"a.tar.gz", "application/gzip"},
                        {"photo.JpG", "image/jpeg"},
                        {"notes", "application/octet-stream"},
                        {".bashrc", "application/octet-stream"},
                        {"x.unknownext", "application/octet-stream"},
                        {"x.\xff\xfe", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(guess_mime(c.name), c.mime) << c.name;
}

// Success gives the JSON text and failure the exception's message; the JSON opens with a brace, so
// the two cannot be confused.
std::string read_outcome(const std::filesystem::path& p) {
  try {
    const auto r = read_attachment(p);
    return to_json_text(r);
  } catch (const AttachmentError& e) {
    return e.what();
  }
}

// Sets the length without writing data, so a file at the limit costs little disk space and reads
// as zeros. The ASSERT macros need a void function, and a failure in them leaves only this helper,
// not the calling test.
void make_sparse(const std::filesystem::path& p, off_t size) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(ReadAttachment, ReadsRegularFilesWithinTheLimit) {
  TempDir dir;
  testing::write_file(dir / "report.PDF", "%PDF-1.4 hi");
  testing::write_file(dir / "empty", "");
  testing::write_file(dir / "bad\xff.txt", "x");
  // The name keeps its case although the type is matched without it, and the size counts the 11
  // raw bytes, not the encoded ones.
  EXPECT_EQ(read_outcome(dir / "report.PDF"),
            R"({"name":"report.PDF","mime":"application/pdf","size":11,"b64":")" +
                text::base64_encode("%PDF-1.4 hi") + "\"}");
  EXPECT_EQ(read_outcome(dir / "empty"),
            R"({"name":"empty","mime":"application/octet-stream","size":0,"b64":""})");
  // The byte that is not valid UTF-8 becomes U+FFFD in the name, which keeps the JSON valid, while
  // the file is still opened under its real name.
  EXPECT_EQ(read_outcome(dir / "bad\xff.txt"),
            R"({"name":"bad�.txt","mime":"text/plain","size":1,"b64":"eA=="})");

  // The limit is inclusive: exactly kMaxAttachmentBytes is read, and the next test refuses one
  // byte more.
  make_sparse(dir / "limit.bin", static_cast<off_t>(kMaxAttachmentBytes));
  const auto r = read_attachment(dir / "limit.bin");
  EXPECT_EQ(r.size, kMaxAttachmentBytes);
  // Base64 writes four characters for each group of three bytes begun, padding included: 1 byte
  // gives 4 characters and 11 bytes give 16.
  EXPECT_EQ(r.b64.size(), (kMaxAttachmentBytes + 2) / 3 * 4);
}

TEST(ReadAttachment, RefusesWhatIsNotARegularFileOfAllowedSize) {
  TempDir dir;
  make_sparse(dir / "over.bin", static_cast<off_t>(kMaxAttachmentBytes + 1));
  // Unreadable as well as too large: the size alone answers, nothing is read.
  ::chmod((dir / "over.bin").c_str(), 0200);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "sub");
  testing::write_file(dir / "locked", "x");
  ::chmod((dir / "locked").c_str(), 0000);

  struct Case {
    std::filesystem::path path;
    std::string want;
  };
  // Missing files and directories carry the system's error text, while FIFOs and devices get a
  // fixed message.
  const Case cases[] = {
      {dir / "over.bin", "attachment-too-large"},
      {dir / "missing", "attachment-read-error: No such file or directory"},
      {dir / "sub", "attachment-read-error: Is a directory"},
      // A FIFO without a writer would block for ever; /dev/zero never ends.
      {dir / "fifo", "attachment-read-error: not a regular file"},
      {"/dev/zero", "attachment-read-error: not a regular file"},
      {"/dev/null", "attachment-read-error: not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.path), c.want) << c.path;
  // Root is not bound by the permission bits and could read the file, so the case is left out
  // there.
  if (::geteuid() != 0) {
    EXPECT_EQ(read_outcome(dir / "locked"), "attachment-read-error: Permission denied");
  }
}

}  // namespace
}  // namespace ostrakon::attachment_files
