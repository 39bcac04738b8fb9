#include "sanitize/sanitize.h"

#include <gtest/gtest.h>

#include "testing/html_vectors.h"
#include "text/charset.h"

namespace ostrakon::sanitize {
namespace {

constexpr const char* kCanary = "http://canary.example";

TEST(SanitizeHtml, HostileAndRemoteVectors) {
  for (const auto& v : testing::html_vectors()) {
    SanitizedHtml r = sanitize_html(testing::with_canary(v.html, kCanary), false, {});
    EXPECT_EQ(r.html, testing::with_canary(v.expected, kCanary)) << v.name;
    EXPECT_EQ(r.blocked_remote_images, v.blocked) << v.name;
  }
}

TEST(SanitizeHtml, RemoteImagesAllowed) {
  const std::string html =
      "<img src=\"http://a.example/one.png\"><img src=\"https://a.example/two.png\">"
      "<img src=\"HTTP://a.example/three.png\"><img src=\"javascript:x\">";
  SanitizedHtml blocked = sanitize_html(html, false, {});
  EXPECT_EQ(blocked.html, "<img><img><img><img>");
  EXPECT_EQ(blocked.blocked_remote_images, 2u);
  SanitizedHtml allowed = sanitize_html(html, true, {});
  EXPECT_EQ(
      allowed.html,
      "<img src=\"http://a.example/one.png\"><img src=\"https://a.example/two.png\"><img><img>");
  EXPECT_EQ(allowed.blocked_remote_images, 0u);
}

TEST(SanitizeHtml, InlineImages) {
  const InlineMap parts = {{"<logo@mail.example>", "data:image/png;base64,iVBORw0KGgo="},
                           {"bare-key", "data:image/gif;base64,R0lGOD=="}};
  struct Case {
    const char* html;
    const InlineMap* map;
    const char* want;
  } cases[] = {
      {"<img src=\"cid:logo@mail.example\">", &parts,
       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"},
      {"<img src=\"cid:<logo@mail.example>\">", &parts,
       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"},
      {"<img src=\"cid:bare-key\" alt=k>", &parts,
       "<img src=\"data:image/gif;base64,R0lGOD==\" alt=\"k\">"},
      // The store's key has no brackets; the body names it with them.
      {"<img src=\"cid:<bare-key>\">", &parts, "<img src=\"data:image/gif;base64,R0lGOD==\">"},
      {"<img src=\"cid:missing@mail.example\">", &parts, "<img>"},
      {"<img src=\"cid:logo@mail.example\">", nullptr, "<img>"},
      {"<img src=\"CID:logo@mail.example\">", &parts,
       "<img>"},  // the filter matches lower case only
      {"<a href=\"cid:logo@mail.example\">x</a>", &parts,
       "<a href=\"cid:logo@mail.example\" rel=\"noopener noreferrer\">x</a>"},
  };
  const InlineMap none;
  for (const auto& c : cases) {
    SanitizedHtml r = sanitize_html(c.html, false, c.map ? *c.map : none);
    EXPECT_EQ(r.html, c.want) << c.html;
    EXPECT_EQ(r.blocked_remote_images, 0u) << c.html;
  }
}

TEST(SanitizeHtml, EmptyAndBrokenInput) {
  EXPECT_EQ(sanitize_html("", false, {}).html, "");
  EXPECT_EQ(sanitize_html("<p", false, {}).html, "");
  EXPECT_EQ(sanitize_html("<p>unclosed <b>bold", false, {}).html, "<p>unclosed <b>bold</b></p>");
  // Broken UTF-8 comes out as replacement characters, never as raw bytes.
  SanitizedHtml r = sanitize_html("<p title=\"\xff\">\xc3\x28 \xed\xa0\x80</p>", false, {});
  EXPECT_EQ(r.html.find('\xff'), std::string::npos);
  EXPECT_NE(r.html.find("\xef\xbf\xbd"), std::string::npos);
  EXPECT_EQ(sanitize_html(std::string("a\0b", 3), false, {}).html.find('\0'), std::string::npos);
  // A character reference beyond U+10FFFF, which Gumbo turns into stray bytes.
  for (const char* html : {"<a href=\"java&#x9999999999999;script:x\">l</a>",
                           "<p>&#x9999999999999;</p>", "<p title=\"&#99999999999;\">t</p>"}) {
    EXPECT_TRUE(text::is_utf8(sanitize_html(html, false, {}).html)) << html;
  }
}

TEST(UrlScheme, ReadLikeBrowsers) {
  struct Case {
    const char* url;
    const char* scheme;
    bool allowed;
  } cases[] = {
      {"https://a.example/", "https", true},
      {"HTTP://a.example/", "http", true},
      {"mailto:a@example.com", "mailto", true},
      {"cid:x", "cid", true},
      {"page.html", "", true},
      {"/abs/path", "", true},
      {"?q=1:2", "", true},
      {"#frag:x", "", true},
      {"//host/x", "", true},
      {"1http:x", "", true},
      {"java script:x", "", true},  // not a scheme: a relative path
      {"javascript:x", "javascript", false},
      {"  \x01javascript:x", "javascript", false},
      {"java\tscript:x", "javascript", false},
      {"java\r\nscript:x", "javascript", false},
      {"javascript\x0b:x", "", true},  // a vertical tab is neither stripped nor removed
      {"JAVASCRIPT:x", "javascript", false},
      {"vbscript:x", "vbscript", false},
      {"data:text/html,x", "data", false},
      {"file:///etc/passwd", "file", false},
      {"ht+tp-.x:y", "ht+tp-.x", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_scheme(c.url), c.scheme) << c.url;
    EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace ostrakon::sanitize

namespace ostrakon::sanitize {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

TEST(SanitizeHtml, HostileNestingFinishesAndStaysShallow) {
  struct Case {
    const char* name;
    std::string html;
    const char* open;
  } cases[] = {
      {"a million divs", repeat("<div>", 1'000'000) + "x", "<div>"},
      {"nested tables", repeat("<table><tr><td>", 20'000) + "x", "<td>"},
      {"formatting elements", repeat("<b><i><u>", 50'000) + "x" + repeat("</p>", 1000), "<b>"},
      {"links in links", repeat("<a href=\"http://a.example/\">", 50'000) + "x", "<a "},
      {"svg inside svg", "<p>" + repeat("<svg><g>", 100'000) + "<img src=x onerror=y>", "<p>"},
      {"closed and reopened", repeat("<div><span>x</span></div>", 20'000), "<span>"},
  };
  for (const auto& c : cases) {
    SanitizedHtml r = sanitize_html(c.html, false, {});
    EXPECT_GT(count(r.html, c.open), 0u) << c.name;
    EXPECT_EQ(r.html.find("onerror"), std::string::npos) << c.name;
    EXPECT_LT(r.html.size(), c.html.size() * 3) << c.name;
  }
}

}  // namespace
}  // namespace ostrakon::sanitize
