// Opening previews through GIO with a real default handler: a .desktop
// file in a private XDG data folder whose script records what it was given.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "preview/preview.h"
#include "testing/temp_dir.h"

namespace ostrakon::preview {
namespace {

using namespace std::chrono_literals;

// GLib reads the XDG folders once, so they are set before any test runs.
class OpenerEnvironment : public ::testing::Environment {
 public:
  // The pieces depend on each other: the script contains the log path, the .desktop file names the
  // script, and mimeapps.list makes that .desktop file the default for PDF and plain text. The
  // variables come last, once the files they lead to exist.
  void SetUp() override {
    dir = new testing::TempDir();
    const auto data = dir->path() / "data";
    const auto config = dir->path() / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    log = dir->path() / "opened.log";
    const auto script = dir->path() / "opener.sh";
    // Appends one line per launch, holding the first argument. opened() depends on this to count
    // launches.
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testing::write_file(data / "applications" / "ostrakon-test-opener.desktop",
                        "[Desktop Entry]\nType=Application\nName=Test Opener\nExec=" +
                            script.string() + " %f\nMimeType=application/pdf;text/plain;\n");
    testing::write_file(config / "mimeapps.list",
                        "[Default Applications]\napplication/pdf=ostrakon-test-opener.desktop\n"
                        "text/plain=ostrakon-test-opener.desktop\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The system data folder stays visible, since the shared MIME database is normally installed
    // there. The system configuration path below leads nowhere, so that defaults set on the
    // machine cannot compete with the test handler.
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("XDG_CONFIG_DIRS", "/nonexistent", 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);
  }
  void TearDown() override { delete dir; }

  static testing::TempDir* dir;
  static std::filesystem::path log;
};
testing::TempDir* OpenerEnvironment::dir = nullptr;
std::filesystem::path OpenerEnvironment::log;
// The initialiser runs before main, which registers the environment in time for the first test.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OpenerEnvironment);

// The lines the handler wrote, once `count` arrived or after 10 s.
std::vector<std::string> opened(size_t count) {
  // The loop body runs at least once, so opened(0) returns the current lines without waiting, and
  // tests use it to take a baseline. After a timeout the result may be shorter than count, so
  // callers check the size themselves.
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + 10s;
  do {
    // The log is read from the start on each pass, so lines from the previous pass would otherwise
    // be counted twice.
    lines.clear();
    std::error_code ec;
    if (std::filesystem::exists(OpenerEnvironment::log, ec)) {
      const std::string text = testing::read_file(OpenerEnvironment::log);
      size_t start = 0;
      // Only text that ends in a newline becomes a line, so a path the script is still writing is
      // not returned half finished.
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
      }
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return lines;
}

// Turns success and refusal into one comparable string. Exceptions other than PreviewError pass
// through and fail the test.
std::string outcome(const std::filesystem::path& cached, const std::filesystem::path& dir) {
  try {
    open_preview(cached, dir);
    return "opened";
  } catch (const PreviewError& e) {
    return e.what();
  }
}

TEST(OpenPreview, HandsAPrivateCopyToTheDefaultApplication) {
  testing::TempDir work;
  const auto cached = work / "report.pdf";
  testing::write_file(cached, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
  ::chmod(cached.c_str(), 0644);
  const auto previews = work / "previews";
  // The log is shared by all tests in the process, so launches are counted from this baseline and
  // not from zero.
  const size_t before = opened(0).size();
  ASSERT_EQ(outcome(cached, previews), "opened");
  const auto lines = opened(before + 1);
  ASSERT_EQ(lines.size(), before + 1);
  const auto copy = previews / "report.pdf";
  // The handler must be given the path of the copy in the previews folder, not the path of the
  // cached file.
  EXPECT_EQ(lines.back(), copy.string());
  EXPECT_EQ(testing::read_file(copy), testing::read_file(cached));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The source is 0644, so 0600 shows that the mode is set for the copy and not carried over. The
  // mask removes the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Again: the copy is replaced, still private.
  testing::write_file(cached, "%PDF-1.4\nnewer\n");
  ASSERT_EQ(outcome(cached, previews), "opened");
  // Waits for the second launch too, so that its line cannot arrive late and upset the baseline of
  // another test.
  EXPECT_EQ(opened(before + 2).size(), before + 2);
  EXPECT_EQ(testing::read_file(copy), "%PDF-1.4\nnewer\n");
}

TEST(OpenPreview, RefusesLaunchersAndProgramsByNameOrContent) {
  testing::TempDir work;
  struct Case {
    const char* name;
    std::string content;
  };
  // The first rows are refused for their suffix although their content is harmless, and the mixed
  // case in AppImage and EXE shows that case does not matter. The ELF magic is split into two
  // literals because a hex escape swallows every hex digit after it, and E is one.
  const Case cases[] = {
      {"notes.desktop", "just text\n"},
      {"run.sh", "echo hi\n"},
      {"tool.py", "print(1)\n"},
      {"Setup.AppImage", "data"},
      {"setup.EXE", "data"},
      {"app.jar", "data"},
      // Content wins over a harmless name.
      {"report.pdf",
       "\x7f"
       "ELF\x02\x01\x01" +
           std::string(64, '\0')},
      {"report.pdf", "#!/bin/sh\nrm -rf ~\n"},
      {"report.pdf", "MZ\x90\x00" + std::string(60, '\0')},
      {"report.pdf", "# comment\n[Desktop Entry]\nExec=sh\n"},
  };
  const size_t before = opened(0).size();
  for (const auto& c : cases) {
    const auto cached = work / c.name;
    testing::write_file(cached, c.content);
    EXPECT_EQ(outcome(cached, work / "previews"),
              "preview-open: refusing to open an executable file")
        << c.name << " " << c.content.substr(0, 4);
  }
  // The refusal comes before any copy is made, so not even the previews folder may appear.
  EXPECT_FALSE(std::filesystem::exists(work / "previews"));
  // opened(0) does not wait, so this pause gives a handler started by mistake the time to write
  // its line.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(opened(0).size(), before);
}

TEST(OpenPreview, NoHandlerOrNoFileAnswersTheReason) {
  testing::TempDir work;
  const auto cached = work / "data.ostrakonunknown";
  // The length is given explicitly: 4 control bytes, a space and 6 letters make 11.
  testing::write_file(cached, std::string("\x01\x02\x03\x04 binary", 11));
  const std::string text = outcome(cached, work / "previews");
  // The rest of the text comes from elsewhere and may vary, so only the prefix is checked, and the
  // next line rules out the refusal for executables.
  EXPECT_EQ(text.rfind("preview-open: ", 0), 0u) << text;
  EXPECT_NE(text, "preview-open: refusing to open an executable file");
  EXPECT_EQ(outcome(work / "missing.pdf", work / "previews"),
            "preview-open: No such file or directory");
}

}  // namespace
}  // namespace ostrakon::preview
