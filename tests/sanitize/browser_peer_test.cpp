// Every hostile vector, sanitised, is loaded in headless chromium from a page
// on 127.0.0.1 while a canary server on another port waits for any request.
// The vectors' payloads all call the canary, so a script that ran, a remote
// image, style sheet, frame or refresh that loaded, each shows up there.
#include <gtest/gtest.h>

#include "sanitize/sanitize.h"
#include "testing/chromium.h"
#include "testing/html_vectors.h"
#include "testing/loopback_http.h"
#include "testing/temp_dir.h"

namespace ostrakon::sanitize {
namespace {

using namespace std::chrono_literals;
using ostrakon::testing::HttpReply;

// Timers in the harness run on virtual time; the real limit only ends a
// browser that hangs (an alert() left by a leak blocks headless chromium).
constexpr auto kVirtualTime = 5000ms;
constexpr auto kBrowserLimit = 90s;

std::string harness(size_t frames) {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>loading</title></head><body>";
  for (size_t i = 0; i < frames; ++i)
    page += "<iframe src=\"/v/" + std::to_string(i) + "\"></iframe>";
  // After every frame loaded: click each link that is not mailto or cid (a leaked
  // javascript: URL would run), wait, then report the end.
  page += R"(<script>
window.addEventListener('load', () => {
  for (const f of document.querySelectorAll('iframe')) {
    for (const a of f.contentDocument.querySelectorAll('a')) {
      const href = a.getAttribute('href') || '';
      if (!href.startsWith('mailto:') && !href.startsWith('cid:')) a.click();
    }
  }
  setTimeout(() => { document.title = 'finished'; fetch('/finished'); }, 2000);
});
</script></body></html>)";
  return page;
}

TEST(SanitizeInBrowser, NoScriptRunsAndNothingRemoteLoads) {
  ostrakon::testing::TempDir tmp;
  ostrakon::testing::LoopbackHttpServer canary([](const std::string&) {
    return HttpReply{200, "image/png", "canary"};
  });
  const auto& vectors = ostrakon::testing::html_vectors();
  std::vector<std::string> pages;
  for (const auto& v : vectors) {
    SanitizedHtml r =
        sanitize_html(ostrakon::testing::with_canary(v.html, canary.origin()), false, {});
    pages.push_back("<!doctype html><html><head><meta charset=utf-8></head><body>" + r.html +
                    "</body></html>");
  }
  // A control page left unsanitised proves the canary is reachable and that
  // scripts and images do run and load in this set-up.
  pages.push_back(ostrakon::testing::with_canary(
      "<img src=\"{C}/control.png\"><script>fetch('{C}/control-script')</script>",
      canary.origin()));
  ostrakon::testing::LoopbackHttpServer site([&](const std::string& path) {
    if (path == "/") return HttpReply{200, "text/html; charset=utf-8", harness(pages.size())};
    for (size_t i = 0; i < pages.size(); ++i) {
      if (path == "/v/" + std::to_string(i))
        return HttpReply{200, "text/html; charset=utf-8", pages[i]};
    }
    return HttpReply{404, "text/plain", "not found"};
  });

  auto run = ostrakon::testing::run_headless_chromium(site.origin() + "/", tmp.path(), kVirtualTime,
                                                      kBrowserLimit);
  ASSERT_TRUE(run.finished) << "chromium did not finish in time\n" << run.log;
  EXPECT_NE(run.dom.find("<title>finished</title>"), std::string::npos) << run.dom << run.log;

  std::vector<std::string> seen = site.requests();
  auto saw = [](const std::vector<std::string>& lines, const std::string& path) {
    return std::find(lines.begin(), lines.end(), "GET " + path + " HTTP/1.1") != lines.end();
  };
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_TRUE(saw(seen, "/v/" + std::to_string(i)))
        << (i < vectors.size() ? vectors[i].name : "control");
  EXPECT_TRUE(saw(seen, "/finished"));

  std::vector<std::string> contacted = canary.requests();
  EXPECT_TRUE(saw(contacted, "/control.png"));
  EXPECT_TRUE(saw(contacted, "/control-script"));
  for (const auto& r : contacted) {
    if (r.find(" /control") == std::string::npos) ADD_FAILURE() << "canary contacted: " << r;
  }
}

}  // namespace
}  // namespace ostrakon::sanitize
