#include "text/html_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace ostrakon::text {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Shape {
  std::size_t max_depth = 0;
  std::size_t elements = 0;
  std::string text;
};

Shape shape_of(const HtmlTree& tree) {
  Shape s;
  std::size_t depth = 0;
  walk_tree(
      tree.root(),
      [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT) {
          ++s.elements;
          s.max_depth = std::max(s.max_depth, ++depth);
        }
        if (n->type == GUMBO_NODE_TEXT) s.text += n->v.text.text;
        return true;
      },
      [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT) --depth;
      });
  return s;
}

// Input that nests as deep as it can, in the shapes Gumbo handles worst.
struct Deep {
  const char* name;
  std::string html;
};

std::vector<Deep> deep_inputs(std::size_t n) {
  return {
      {"divs", repeat("<div>", n) + "x"},
      {"tables", repeat("<table><tr><td>", n) + "x"},
      {"bare tables", repeat("<table>", n) + "x"},
      {"cells without rows", repeat("<table><td>", n)},
      {"fonts", repeat("<font size=2>", n)},
      {"reopened formatting",
       [&] {
         std::string s;
         for (std::size_t i = 0; i < n; ++i) s += "<p><b id=" + std::to_string(i) + ">x";
         return s;
       }()},
      {"misnested formatting", repeat("<b><div></b>", n)},
      {"svg voids", "<svg>" + repeat("<input>", n)},
      {"end tags hidden in comments", repeat("<div><!-- ></div> -->", n)},
      {"comments ended early", repeat("<div><!-- --!><div></div> -->", n)},
      {"end tags hidden in titles", repeat("<div><title></div></title>", n)},
      {"spans in paragraphs", repeat("<p><span>", n)},
      {"lists", repeat("<ul><li>", n)},
      {"unclosed quotes", repeat("<div title='>'>", n)},
      {"tags forged by a drop", repeat("<div>", n) + "<<div>a<!--" + repeat("<div>", n)},
      {"cells outside tables", repeat("<td><div></td>", n)},
      {"formatting across stray cells", repeat("<b><td><i><th>", n)},
      {"cells after a caption", repeat("<table><caption><td>", n)},
      {"unknown end tags", repeat("<t><l></t>", n)},
  };
}

// At a small cap: table parts Gumbo ignores outside a table, or reads by
// rules the scan cannot follow, and the formatting elements it reopens
// across them.
TEST(HtmlParse, TreeStaysWithinASmallCap) {
  constexpr std::size_t kCap = 8;
  const std::string cases[] = {
      "<b><td><b><t><b><t><b><td><b><i><t><i><t><b><th><t><t><i><t><b><d><th><t><t><i><t><b><p>",
      repeat("<b><td>", 30),
      repeat("<td><div></td>", 30),
      repeat("<tr><div></tr>", 30),
      repeat("<caption><div></caption>", 30),
      repeat("<tbody><div></tbody>", 30),
      repeat("<table><caption><td>", 30),
      repeat("<table><div><td>", 30),
      "<table><span><table></table></span>" + repeat("<td><b>", 30),
      "<table><b></table>" + repeat("<td><b>", 30),
      "<svg><b>" + repeat("<td><b><div></td>", 30),
      repeat("<table><td><b id=1><table><object><td></table><td></table>", 30),
      repeat("<title><td></title><div></td>", 30),
      "<template><t>" + repeat("<td><b><b><b>", 30),
      // Gumbo ends the first table at the second; the scan cannot tell.
      repeat("<table><n><table></table><n><e></table>", 30),
      repeat("<table><span><table></table></span><li><dl><table></table>", 30),
      // Outside quirks mode a table ends the open p.
      "<p><table></table><l><li><l><d><b><d><d><b><d></p>",
      // Cells in markup Gumbo may read as text or as tags.
      repeat("<table><td><![CDATA[><l><d>", 30),
      // Of four b alike Gumbo keeps three in its list, and the end tag of
      // the one it dropped closes nothing.
      repeat("<b><b><b><b></b></b></b><d><g></b>", 30),
      // Gumbo closes the nearest element it does not know on any unknown
      // end tag, and in svg looks for the name among foreign elements.
      repeat("<t><l></t>", 30),
      "<svg>" + repeat("<n><l></t>", 30),
      repeat("<svg><e><d></svg/>", 30),
      "<t><i><t><l></t><i><t[yle><t><thz></t><t><b><b><p><img>",
  };
  for (const auto& html : cases) {
    const Shape s = shape_of(parse_html_fragment(cap_html_nesting(html, kCap)));
    // The fragment's html root comes on top of the cap, and one leaf at the
    // deepest level: a void element (which the scan lets through) or the
    // empty p Gumbo makes for a stray </p>.
    EXPECT_LE(s.max_depth, kCap + 2) << html.substr(0, 80);
  }
}

TEST(HtmlParse, PreScanCapsEveryDeepShape) {
  for (const auto& d : deep_inputs(20000)) {
    const HtmlTree tree = parse_html_document(d.html);
    const Shape s = shape_of(tree);
    // html and body come on top of the cap, tables add their made-up tbody,
    // and a few reopened formatting elements may sit in the last cell.
    EXPECT_LE(s.max_depth, kMaxHtmlNesting + 16) << d.name;
    EXPECT_GT(s.max_depth, 2u) << d.name;
  }
}

TEST(HtmlParse, ParseWorkGrowsLinearlyAtTheCap) {
  // Gumbo's cost grows with depth times tokens; with the cap the tree of ten
  // times the input is at most about ten times as large and no deeper.
  for (const auto& [small, large] : [] {
         std::vector<std::pair<Deep, Deep>> pairs;
         auto a = deep_inputs(2000), b = deep_inputs(20000);
         for (std::size_t i = 0; i < a.size(); ++i) pairs.emplace_back(a[i], b[i]);
         return pairs;
       }()) {
    const Shape s = shape_of(parse_html_document(small.html));
    const Shape l = shape_of(parse_html_document(large.html));
    EXPECT_LE(l.max_depth, s.max_depth + 16) << small.name;
    EXPECT_LE(l.elements, s.elements * 10 + 100) << small.name;
  }
}

TEST(HtmlParse, OrdinaryMailIsUntouched) {
  const std::string ordinary[] = {
      "<html><body><p>one<p>two<br><img src=x></body></html>",
      repeat("<p>para", 5000),
      repeat("<table><tr><td><p><span>cell</td><td>x</td></tr></table>", 3000),
      repeat("<ul><li>a<li>b</ul>", 3000),
      repeat("<table><tr><td><b>bold</td><td><font size=1>x</td></tr></table>", 3000),
      repeat("<!--[if mso]><table><tr><td><![endif]-->x<!--[if mso]></td></tr></table><![endif]-->",
             3000),
      "<script>if (a<b) x = '</div>';</script><style>p > b {}</style><div title=\"a>b\">t</div>",
  };
  for (const auto& html : ordinary) {
    EXPECT_TRUE(cap_html_nesting(html) == html) << html.substr(0, 80);
  }
}

TEST(HtmlParse, DropsOnlyStartTagsBeyondTheCap) {
  const std::string html = repeat("<div>", 5) + "text" + repeat("</div>", 5);
  EXPECT_EQ(cap_html_nesting(html, 3), "<div><div><div>text" + repeat("</div>", 5));
  EXPECT_EQ(cap_html_nesting("<div><br><i>x</i><div>y", 1), "<div><br>x</i>y");
  // A "<" left before a dropped tag must not open markup with what follows.
  EXPECT_EQ(cap_html_nesting("<div><<div>a<!--<div>", 1), "<div>&lt;a<!--<div>");
}

TEST(HtmlParse, TagsEndWhereTheTokenizerEndsThem) {
  // What follows each tag is "<i>x</i>" with room for the tag alone: when
  // the scan ends the tag where Gumbo does, that <i> is dropped; a ">" or
  // "<i>" inside a quoted value stays part of the tag. Gumbo itself, given
  // the whole input, sees exactly one i element.
  struct Case {
    const char* tag;
    std::size_t cap;
  };
  const Case cases[] = {
      {"<div a=b=\">", 1},     {"<div a=\"x\"=\">", 1},      {"</p =\">", 0},
      {"<div =\">", 1},        {"<div a/=\">", 1},           {"<div a /=\">", 1},
      {"<div a=b\"c>", 1},     {"<div a = \"x><i>\">", 1},   {"<div a='x\"><i>'>", 1},
      {"<div/a=\"><i>\">", 1}, {"<div a=\"x\"b='><i>'>", 1}, {"<div a\n=\n\"><i>\">", 1},
  };
  for (const auto& c : cases) {
    const std::string html = std::string(c.tag) + "<i>x</i>";
    EXPECT_EQ(cap_html_nesting(html, c.cap), std::string(c.tag) + "x</i>") << c.tag;
    std::size_t i_elements = 0;
    walk_tree(
        parse_html_fragment(html).root(),
        [&](const GumboNode* n) {
          if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_I) ++i_elements;
          return true;
        },
        [](const GumboNode*) {});
    EXPECT_EQ(i_elements, 1u) << c.tag;
  }
}

TEST(HtmlParse, AttributeTricksDoNotLiftTheCap) {
  for (const char* trick : {"<div a=b=\">", "<div a=\"x\"=\">", "</p =\">"}) {
    const std::string html = trick + repeat("<div>", 200000) + "x";
    // Checked on the pre-scan first: uncapped, the tree takes minutes.
    const std::string capped = cap_html_nesting(html);
    std::size_t opened = 0;
    for (std::size_t at = capped.find("<div"); at != std::string::npos;
         at = capped.find("<div", at + 1)) {
      ++opened;
    }
    ASSERT_LE(opened, kMaxHtmlNesting) << trick;
    const Shape s = shape_of(parse_html_document(html));
    EXPECT_LE(s.max_depth, kMaxHtmlNesting + 16) << trick;
    EXPECT_GE(s.max_depth, kMaxHtmlNesting) << trick;
    EXPECT_EQ(s.text, "x") << trick;
  }
}

TEST(HtmlParse, DocumentAndFragment) {
  const HtmlTree doc = parse_html_document("<title>t</title><p>Hello &amp; bye");
  ASSERT_EQ(doc.root()->type, GUMBO_NODE_DOCUMENT);
  EXPECT_EQ(shape_of(doc).text, "tHello & bye");
  const HtmlTree frag = parse_html_fragment("<td>cell</td><p>para");
  const GumboNode* root = frag.root();
  // The fragment's html root holds the content directly, without head or body.
  const GumboNode* html = static_cast<const GumboNode*>(root->v.document.children.data[0]);
  ASSERT_EQ(html->type, GUMBO_NODE_ELEMENT);
  const GumboVector& kids = html->v.element.children;
  ASSERT_GE(kids.length, 1u);
  EXPECT_EQ(static_cast<const GumboNode*>(kids.data[0])->type, GUMBO_NODE_TEXT);
  EXPECT_EQ(shape_of(frag).text, "cellpara");
}

TEST(HtmlParse, TreesMoveAndOutliveTheirInput) {
  // Big enough that each tree spans several arena blocks, and the first
  // one's blocks are handed to the trees parsed after it is gone.
  auto html_of = [](int i) { return repeat("<p>" + std::to_string(i), 5000); };
  { const HtmlTree dropped = parse_html_fragment(html_of(9)); }
  std::vector<HtmlTree> trees;
  for (int i = 0; i < 3; ++i) {
    std::string html = html_of(i);
    trees.push_back(parse_html_fragment(html));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shape_of(trees[i]).text, repeat(std::to_string(i), 5000)) << i;
  }
}

TEST(HtmlParse, OnlySelectsBesideForeignContentAreRenamed) {
  struct Case {
    const char* html;
    std::optional<std::string> defused;
  } cases[] = {
      {"<select><option>a</select><p>b</p>", std::nullopt},
      {"<select></select><select></select>", std::nullopt},
      {"<svg></svg><select></select>", std::nullopt},
      {"<math><selection></selection><selector>", std::nullopt},
      {"<math><select><mi><SELECT/></Select >", "<math><x-select><mi><x-SELECT/></x-Select >"},
      {"<svg><select title='<select>'>", "<svg><x-select title='<x-select>'>"},
  };
  for (const auto& c : cases) EXPECT_EQ(defuse_foreign_select(c.html), c.defused) << c.html;
}

}  // namespace
}  // namespace ostrakon::text
