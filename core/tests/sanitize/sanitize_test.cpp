#include "sanitize/sanitize.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/html_vectors.h"
#include "text/charset.h"
#include "text/html_parse.h"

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

// Long text and long quoted attribute values reach Gumbo as stand-ins; the
// result must not show it. Each case is one where the text's place in the
// tree, or the markup around it, depends on how it is read; `want` pins
// the ones where a stand-in in the wrong place or order would show.
TEST(SanitizeHtml, StandInsChangeNothing) {
  struct Case {
    std::string html;
    const char* want;  // nullptr: only equal to the parse without stand-ins
  } cases[] = {
      {"<pre>\nfirst line of text</pre>", "<pre>first line of text</pre>"},
      {"<pre>\n\nsecond line of text</pre>", "<pre>\nsecond line of text</pre>"},
      {"<textarea>\nlong text in a textarea</textarea>", "long text in a textarea"},
      // Text in a table but not in a cell is moved before the table.
      {"<table><tr><td>the text in the cell</td></tr>the text moved out</table>",
       "the text moved out<table><tbody><tr><td>the text in the cell</td></tr></tbody></table>"},
      {"<table>   \n <tr><td>cell with text</td></tr></table>",
       "<table>   \n <tbody><tr><td>cell with text</td></tr></tbody></table>"},
      {"<table>   leading blanks, then text<tr><td>x</td></tr></table>",
       "   leading blanks, then text<table><tbody><tr><td>x</td></tr></tbody></table>"},
      {"<table><colgroup>   text after blanks<col></table>",
       "text after blanks<table><colgroup>   </colgroup><colgroup><col></colgroup></table>"},
      // Here Gumbo drops each character but white space, one by one: the
      // stand-in goes missing, and only a parse without stand-ins is right.
      {"<template><col>text of four words</template>", "<col>   "},
      {"<b><p>bold paragraph text</b> text after the bold</p>",
       "<b></b><p><b>bold paragraph text</b> text after the bold</p>"},
      {"<p>a \xc2\xa0no-break space &amp; more words &notin; &notit; &#65;BC and the rest</p>",
       "<p>a &nbsp;no-break space &amp; more words \xe2\x88\x89 \xc2\xacit; ABC and the rest</p>"},
      {"<object>long hidden text</object>long visible text", "long visible text"},
      {"<script>long script text</script>text after the script", "text after the script"},
      {"<style>p { color: red }</style>text after the style", "text after the style"},
      {"<!-- a comment with long text -->text after a comment", "text after a comment"},
      {"<!-- a --!> long text after a short comment -->",
       " long text after a short comment --&gt;"},
      {"<svg><![CDATA[long text in CDATA ]] still in it]]>after the section</svg>",
       "long text in CDATA ]] still in itafter the section"},
      {"<p>long text ]]> with brackets in the middle</p>",
       "<p>long text ]]&gt; with brackets in the middle</p>"},
      {"<plaintext>long text <b>not a tag</b> at all", nullptr},
      {"<title>a long title text</title><select><option>an option text</select>", nullptr},
      {"<math><mi>long math text</mi></math><svg><desc>long svg text</desc></svg>", nullptr},
      {"<div a=b=\">long text in an attribute trick</div>after it in text", nullptr},
      {"<a href=\"javascript:alert(1)\" title='long title value'>click here please</a>",
       "<a title=\"long title value\" rel=\"noopener noreferrer\">click here please</a>"},
      {"line one is long\r\nline two is long\rline three", nullptr},
      {std::string("text with a NUL\0 in the middle of it", 37), nullptr},
      {"text with \x01 a control and \xe0 broken \xc3 UTF-8 and \xef\xb7\x90 more", nullptr},
      // The stand-ins' own code points, written or as references, stay as they are.
      {"text holding \xee\x80\x80\xee\x80\x81 stand-in points", nullptr},
      {"long text and &#xE001;&#xE000; as references", nullptr},
      {"long text and &#57345;&#57344; as references", nullptr},
      {"long text and &#x10000E000;&#x10000E000; wrapped around", nullptr},
      // Attribute values: kept, dropped, and checked after they are read back.
      {"<div title=\"a long title value\" class='a long class name'>text</div>",
       "<div title=\"a long title value\">text</div>"},
      {"<p title=\"abc\"lang=\"a long language\">x</p>",
       "<p title=\"abc\" lang=\"a long language\">x</p>"},
      {"<div title=\"first long value\" title=\"second long value\">x</div>",
       "<div title=\"first long value\">x</div>"},
      {"<div title=\"a long value with\nline break\">x</div>",
       "<div title=\"a long value with\nline break\">x</div>"},
      {"<div title=\"a &amp; long value\">x</div>", "<div title=\"a &amp; long value\">x</div>"},
      {"<img src=\"https://cdn.example.com/long.jpg\" alt=\"a long alt text\">", nullptr},
      {"<img src=\"javascript:alert('long')\"><img src=\"relative/long/path.png\">", "<img><img>"},
      {"<table><tr><td title=\"a long cell title\" style=\"padding:12px\">x</td></tr></table>",
       "<table><tbody><tr><td title=\"a long cell title\">x</td></tr></tbody></table>"},
      {"<table><div title=\"a long fostered title\">moved</div></table>",
       "<div title=\"a long fostered title\">moved</div><table></table>"},
      {"<b><div title=\"a long div title\">x</b>y</div>", nullptr},
      {"<p><b title=\"one long title\"><b title=\"one long title\"><b title=\"one long title\">"
       "<b title=\"one long title\">x</p>text after",
       nullptr},
      {"<iframe src=\"https://evil.example/long\">inner</iframe>after", "after"},
      {"<script src=\"https://evil.example/long.js\"></script>after", "after"},
      {"<td title=\"a long ignored title\">cell outside a table", nullptr},
      {"<body title=\"a long body title\">in the body", nullptr},
      {"<select><div title=\"a long title in a select\">x</select>", nullptr},
      {"<title><p title=\"in a long title\"></title><textarea><p title=\"in a textarea\">",
       nullptr},
      {"<noscript><p title=\"a long noscript title\"></noscript>", nullptr},
      {"<svg><g title=\"a long value in svg\"></g></svg>", nullptr},
      {"<template><div title=\"a long value in a template\"></div></template>", nullptr},
      {"<table><input type=\"hidden\" value=\"a long hidden value\"></table>", nullptr},
      {"<div a=b=\"><p title=\"a long value after the trick\">x</div>", nullptr},
      {"<!-- <p title=\"a long value in a comment\"> -->after", "after"},
      // Whole attribute lists: the simple forms, and ones just outside them.
      {"<p title=abc>x", "<p title=\"abc\">x</p>"},
      {"<P hidden lang=en title='it\"s'>x</P>", "<p lang=\"en\" title=\"it&quot;s\">x</p>"},
      {"<hr size=2 /><hr size=3/><img alt=\"a\"/><br />",
       "<hr size=\"2\"><hr size=\"3/\"><img alt=\"a\"><br>"},
      {"<div TITLE=\"upper case\" lang = \"en\">x</div>",
       "<div title=\"upper case\" lang=\"en\">x</div>"},
      {"<div title=\"a\"lang=\"b\" class=x>x</div>", "<div title=\"a\" lang=\"b\">x</div>"},
      {"<div title=a&amp;b lang=x/y>x</div>", "<div title=\"a&amp;b\" lang=\"x/y\">x</div>"},
      // After a repeated name without a value Gumbo drops the next attribute too.
      {"<br align=\"a\" align lang=\"x\"><p title=a title lang=x>y</p>", nullptr},
      {"<html lang=en><body class=x title=y><div title=z>x</div>", "<div title=\"z\">x</div>"},
      {"<svg><p title=\"out of svg\">x</p></svg>", nullptr},
      {"<select><p title=\"in a select\">x</select>", nullptr},
      // Formatting elements, which Gumbo compares by their sets of attributes.
      {"<p><b title=x lang=y><b lang=y title=x><b title=x lang=y><b lang=y title=x>x</p>y",
       nullptr},
      {"<p><b title=x><b title=x><b TITLE=x><b title=x>x</p>y", nullptr},
      {"<p><b title=x><b title=\"x\"><b title=&#120;><b title=x>x</p>y", nullptr},
      {"<b title=x><p>one</b>two</p>", "<b title=\"x\"></b><p><b title=\"x\">one</b>two</p>"},
      {"<a href=\"https://a.example/\" title=one>x<a href=\"https://b.example/\">y</a>",
       "<a href=\"https://a.example/\" title=\"one\" rel=\"noopener noreferrer\">x</a>"
       "<a href=\"https://b.example/\" rel=\"noopener noreferrer\">y</a>"},
      {"<table><b title=x>moved</b><tr><td>cell</td></tr></table>", nullptr},
      {"<svg><a href=x>in svg</a><b title=x>out of svg</b></svg>", nullptr},
      {"<script>var s = \"<a href='x&amp;y'>\";</script><a href=z>link</a>", nullptr},
      {"<object><a href=x>one</a></object><a href=x>two</a>", nullptr},
      {"<b title=t>1</b><p lang=en><b title=t>2</b>",
       "<b title=\"t\">1</b><p lang=\"en\"><b title=\"t\">2</b></p>"},
  };
  for (const auto& c : cases) {
    for (bool remote : {false, true}) {
      SanitizedHtml fast = sanitize_html(c.html, remote, {});
      SanitizedHtml plain = sanitize_html_without_stand_ins(c.html, remote, {});
      EXPECT_EQ(fast.html, plain.html) << c.html;
      EXPECT_EQ(fast.blocked_remote_images, plain.blocked_remote_images) << c.html;
      if (c.want != nullptr) {
        EXPECT_EQ(fast.html, c.want) << c.html;
      }
    }
  }
  // Enough runs to need the two-character stand-ins after the short ones.
  std::string many;
  for (int i = 0; i < 66000; ++i) many += "<p>paragraph " + std::to_string(i) + "</p>";
  EXPECT_EQ(sanitize_html(many, false, {}).html, many);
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

// What the web view has to lay out: how deep tables, lists and quotes nest
// in the output, how many elements it holds, and its longest table row.
struct Shape {
  size_t tables = 0, lists = 0, quotes = 0, elements = 0, row_cells = 0;
};

Shape shape_of(const std::string& html) {
  const text::HtmlTree tree = text::parse_html_fragment(html);
  Shape deepest;
  Shape now;
  auto family = [](const GumboNode* n) -> size_t Shape::* {
    if (n->type != GUMBO_NODE_ELEMENT) return nullptr;
    switch (n->v.element.tag) {
      case GUMBO_TAG_TABLE:
        return &Shape::tables;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_DL:
        return &Shape::lists;
      case GUMBO_TAG_BLOCKQUOTE:
        return &Shape::quotes;
      default:
        return nullptr;
    }
  };
  text::walk_tree(
      tree.root(),
      [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT && n->parent != nullptr &&
            n->parent->type != GUMBO_NODE_DOCUMENT) {
          ++deepest.elements;
        }
        if (auto f = family(n)) deepest.*f = std::max(deepest.*f, ++(now.*f));
        if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_TR) {
          size_t cells = 0;
          const GumboVector& children = n->v.element.children;
          for (unsigned i = 0; i < children.length; ++i) {
            const auto* c = static_cast<const GumboNode*>(children.data[i]);
            if (c->type == GUMBO_NODE_ELEMENT &&
                (c->v.element.tag == GUMBO_TAG_TD || c->v.element.tag == GUMBO_TAG_TH)) {
              ++cells;
            }
          }
          deepest.row_cells = std::max(deepest.row_cells, cells);
        }
        return true;
      },
      [&](const GumboNode* n) {
        if (auto f = family(n)) --(now.*f);
      });
  return deepest;
}

// A hostile body must come out cheap to lay out: structure past a few dozen
// levels goes on as plain blocks with its text kept, a row of a thousand
// cells goes on as another row, and a body of more elements than any real
// mail holds ends early, closed where it ends.
TEST(SanitizeHtml, HostileShapesComeOutShallowAndBounded) {
  struct Case {
    const char* name;
    std::string html;
    bool whole;  // every "7" of the input is still there
  } cases[] = {
      {"nested tables then an image",
       repeat("<table><tr><td>7", 20'000) + "<img alt=end src=cid:x>", true},
      {"nested lists", repeat("<ul><li>7", 20'000), true},
      {"nested definition lists", repeat("<dl><dd>7", 20'000), true},
      {"nested quotes", repeat("<blockquote>7", 20'000), true},
      {"deep tables with a wide bottom",
       repeat("<table><tr><td>7", 300) + repeat("<table><tr><td>7</td></tr></table>", 10'000),
       true},
      {"a long row", "<table><tr>" + repeat("<td>7", 2'500), true},
      {"a flat run of cells", "<table><tr>" + repeat("<td>7", 150'000), false},
      {"a flat run of list items", "<ul>" + repeat("<li>7</li>", 150'000), false},
  };
  for (const auto& c : cases) {
    const SanitizedHtml r = sanitize_html(c.html, false, {});
    const Shape s = shape_of(r.html);
    EXPECT_LE(s.tables, 16u) << c.name;
    EXPECT_LE(s.lists, 16u) << c.name;
    EXPECT_LE(s.quotes, 32u) << c.name;
    EXPECT_LE(s.elements, 100'000u) << c.name;
    EXPECT_LE(s.row_cells, 1'000u) << c.name;
    EXPECT_GT(s.tables + s.lists + s.quotes, 0u) << c.name;
    if (c.whole) {
      EXPECT_EQ(count(r.html, "7"), count(c.html, "7")) << c.name;
    } else {
      // Cut, and closed: what was written reads back as it is.
      EXPECT_GT(count(r.html, "7"), 90'000u) << c.name;
      EXPECT_EQ(sanitize_html(r.html, false, {}).html, r.html) << c.name;
    }
  }
}

// However wide a body is, the web view gets at most 70,000 elements to lay
// out (cells, images and all others alike; the breaks in long runs of text
// aside): past them the open elements are closed and the rest goes on as
// its text, each block on a line of its own, so no word is lost or joined
// to the next.
TEST(SanitizeHtml, WideBodiesComeOutWithinTheLayoutBudget) {
  constexpr size_t kBudget = 70'000;
  struct Case {
    const char* name;
    std::string html;
    std::string_view word;  // the text each part of the body holds
    bool apart = true;      // no two words run together (a deep nest unwraps cells)
  } cases[] = {
      {"ten thousand rows of twenty cells",
       "<table>" + repeat("<tr>" + repeat("<td>cell</td>", 20) + "</tr>", 10'000) + "</table>",
       "cell"},
      {"sibling tables in a deep nest",
       repeat("<table><tr><td>", 1'000) +
           repeat("<table>" + repeat("<tr>" + repeat("<td>cell</td>", 3) + "</tr>", 3) + "</table>",
                  10'000),
       "cell", false},
      {"a hundred thousand cells in one row", "<table><tr>" + repeat("<td>cell</td>", 100'000),
       "cell"},
      {"a hundred thousand inline images", repeat("<img src=\"cid:x\">word ", 100'000), "word"},
      {"letters in spans", repeat("<span>q</span> ", 100'000), "q"},
      {"list items in links",
       "<ul>" + repeat("<li><a href=\"https://a.example/\">link</a>", 50'000), "link"},
  };
  for (const auto& c : cases) {
    const std::string out = sanitize_html(c.html, false, {}).html;
    const Shape s = shape_of(out);
    EXPECT_LE(s.elements - count(out, "<wbr>"), kBudget + 2) << c.name;  // with html and body
    EXPECT_EQ(count(out, c.word), count(c.html, c.word)) << c.name;
    if (c.apart) {
      EXPECT_EQ(count(out, std::string(c.word) + std::string(c.word)), 0u) << c.name;
    }
    EXPECT_EQ(sanitize_html(out, false, {}).html, out) << c.name;
    EXPECT_EQ(sanitize_html_without_stand_ins(c.html, false, {}).html, out) << c.name;
  }
  // Up to the budget a body comes out as it came; the first element past
  // it goes on as text.
  const std::string within = repeat("<p>7</p>", kBudget);
  EXPECT_EQ(sanitize_html(within, false, {}).html, within);
  EXPECT_EQ(sanitize_html(within + "<table><tr><td>8</td></tr></table>", false, {}).html,
            within + "\n\n\n\n8\n\n\n\n");
  EXPECT_EQ(sanitize_html("<div>" + within + "<p>8</p></div>", false, {}).html,
            "<div>" + repeat("<p>7</p>", kBudget - 1) + "</div>\n7\n\n8\n");
}

// Below the caps nothing changes: as deep as real mail goes, every element
// is written as it came.
TEST(SanitizeHtml, StructureAsDeepAsRealMailStaysAsItIs) {
  const std::string tables =
      repeat("<table><tbody><tr><td>7", 16) + repeat("</td></tr></tbody></table>", 16);
  const std::string lists = repeat("<ol><li>7", 16) + repeat("</li></ol>", 16);
  const std::string quotes = repeat("<blockquote>7", 32) + repeat("</blockquote>", 32);
  for (const std::string& html : {tables, lists, quotes, tables + lists + quotes}) {
    EXPECT_EQ(sanitize_html(html, false, {}).html, html);
  }
}

// A run of text with no place to break a line costs the web view time
// that grows with its length squared: such a run gets a <wbr> after every
// 200 of its characters, counted across the inline elements it goes
// through, and nothing else changes. Shorter runs, and text with spaces,
// ideographs or block boundaries between the runs, come out as they came.
TEST(SanitizeHtml, LongRunsOfTextGetPlacesToBreak) {
  const std::string x200 = repeat("x", 200);
  struct Case {
    const char* name;
    std::string html;
    std::string expected;
  } cases[] = {
      {"a word of a thousand letters", repeat("x", 1000),
       x200 + "<wbr>" + x200 + "<wbr>" + x200 + "<wbr>" + x200 + "<wbr>" + x200},
      {"a word of two hundred letters", x200, x200},
      {"words of two hundred letters", x200 + " " + x200 + "\n" + x200 + "\t" + x200,
       x200 + " " + x200 + "\n" + x200 + "\t" + x200},
      {"one run across inline elements",
       "<b>" + repeat("x", 150) + "</b><a href=\"https://a.example/\">" + repeat("x", 100) + "</a>",
       "<b>" + repeat("x", 150) +
           "</b><a href=\"https://a.example/\" rel=\"noopener noreferrer\">" + repeat("x", 50) +
           "<wbr>" + repeat("x", 50) + "</a>"},
      {"one letter a span", repeat("<span>x</span>", 201),
       repeat("<span>x</span>", 200) + "<span><wbr>x</span>"},
      {"runs ended by blocks and breaks",
       "<p>" + repeat("x", 150) + "</p><div>" + repeat("x", 150) + "<br>" + repeat("x", 150) +
           "</div>" + repeat("x", 150) + "<img>" + repeat("x", 150),
       "<p>" + repeat("x", 150) + "</p><div>" + repeat("x", 150) + "<br>" + repeat("x", 150) +
           "</div>" + repeat("x", 150) + "<img>" + repeat("x", 150)},
      {"a run an unwrapped element does not end",
       "<font>" + repeat("x", 150) + "</font><section>" + repeat("x", 150) + "</section>",
       repeat("x", 150) + repeat("x", 50) + "<wbr>" + repeat("x", 100)},
      {"words tied by no-break spaces", repeat("word&nbsp;", 50),
       repeat("word&nbsp;", 40) + "<wbr>" + repeat("word&nbsp;", 10)},
      {"letters outside ASCII", repeat("я", 300), repeat("я", 200) + "<wbr>" + repeat("я", 100)},
      {"ideographs, each a place to break", repeat("中文", 300), repeat("中文", 300)},
      {"characters written as entities", repeat("&lt;", 250),
       repeat("&lt;", 200) + "<wbr>" + repeat("&lt;", 50)},
      {"preformatted text", "<pre>" + repeat("x", 250) + "</pre>",
       "<pre>" + x200 + "<wbr>" + repeat("x", 50) + "</pre>"},
      {"a long word with breaks already in it", repeat(x200 + "<wbr>", 5),
       repeat(x200 + "<wbr>", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_html(c.html, false, {}).html, c.expected) << c.name;
    EXPECT_EQ(sanitize_html_without_stand_ins(c.html, false, {}).html, c.expected) << c.name;
  }
  // A megabyte without a space: every letter stays, the longest run is 200,
  // and the result is read back as it is.
  const std::string word = repeat("x", 1 << 20);
  const std::string html = sanitize_html(word, false, {}).html;
  EXPECT_EQ(count(html, "x"), word.size());
  EXPECT_EQ(count(html, "<wbr>"), (word.size() - 1) / 200);
  EXPECT_EQ(html.find(x200 + "x"), std::string::npos);
  EXPECT_EQ(sanitize_html(html, false, {}).html, html);
  // The breaks count among the elements a body may hold.
  const std::string huge = sanitize_html(repeat("x", 200 * 100'500), false, {}).html;
  EXPECT_EQ(count(huge, "<wbr>"), 100'000u);
  EXPECT_EQ(sanitize_html(huge, false, {}).html, huge);
}

// Gumbo 0.10.1 aborts the process on a select opened inside MathML or SVG
// within a table and then closed by a table part; one crafted message would
// end the program each time it is shown.
TEST(SanitizeHtml, ASelectInForeignContentInATableDoesNotEndTheProgram) {
  const char* cases[] = {
      "<table><math><select><mi><select><tbody>",
      "<table><math><select><mi><select><tr>",
      "<TABLE><SVG><SELECT><desc><Select\n><td>",
      "<table><svg><select><foreignObject><select><tbody>",
  };
  for (const char* markup : cases) {
    // Runs long enough for the parse's stand-ins.
    const std::string html = std::string("<p>the text before the table</p>") + markup +
                             "<img src=x onerror=alert(1)>the text after it</select></select>";
    SanitizedHtml r = sanitize_html(html, false, {});
    EXPECT_NE(r.html.find("the text before the table"), std::string::npos) << markup;
    EXPECT_NE(r.html.find("the text after it"), std::string::npos) << markup;
    EXPECT_EQ(r.html.find("onerror"), std::string::npos) << markup;
    EXPECT_EQ(r.html.find("select"), std::string::npos) << markup;
  }
}

}  // namespace
}  // namespace ostrakon::sanitize
