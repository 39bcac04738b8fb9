// Safety of the sanitiser's output: parsed again as HTML it holds only allowed
// HTML elements with their allowed attributes, no event handler, and no URL
// outside the permitted schemes (img sources only http(s) when remote images
// are allowed, or the inline map's data URL), and the same output as the
// parse without text stand-ins, and is cheap to lay out: tables and lists
// nest at most 16 levels, quotes 32, and it holds at most 100,000 elements.
// The first input byte chooses the remote-images flag.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sanitize/sanitize.h"
#include "text/html_parse.h"

namespace {

using namespace ostrakon;

// The only src an img may carry when remote images are off. The inline map below returns it for
// its single key, and the src check compares the whole string.
constexpr std::string_view kInlineUrl = "data:image/png;base64,iVBORw0KGgo=";

bool in(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto x : list)
    if (x == s) return true;
  return false;
}

// Names must match exactly and in lower case, as gumbo_normalized_tagname gives them. The html
// root is not listed because the walk skips it before asking.
bool allowed_element(std::string_view n) {
  return in(
      n, {"a",        "abbr",       "acronym",    "area",    "article", "aside",   "b",    "bdi",
          "bdo",      "blockquote", "br",         "caption", "center",  "cite",    "code", "col",
          "colgroup", "data",       "dd",         "del",     "details", "dfn",     "div",  "dl",
          "dt",       "em",         "figcaption", "figure",  "footer",  "h1",      "h2",   "h3",
          "h4",       "h5",         "h6",         "header",  "hgroup",  "hr",      "i",    "img",
          "ins",      "kbd",        "li",         "map",     "mark",    "nav",     "ol",   "p",
          "pre",      "q",          "rp",         "rt",      "rtc",     "ruby",    "s",    "samp",
          "small",    "span",       "strike",     "strong",  "sub",     "summary", "sup",  "table",
          "tbody",    "td",         "th",         "thead",   "time",    "tr",      "tt",   "u",
          "ul",       "var",        "wbr"});
}

// An element with no branch of its own may carry lang and title only. The pair decides: src passes
// on img but fails on a, and style fails everywhere.
bool allowed_attribute(std::string_view el, std::string_view a) {
  if (a == "lang" || a == "title") return true;
  if (el == "a") return in(a, {"href", "hreflang", "rel"});
  if (el == "bdo") return a == "dir";
  if (el == "blockquote" || el == "q") return a == "cite";
  if (el == "col" || el == "colgroup") return in(a, {"align", "char", "charoff", "span"});
  if (el == "del" || el == "ins") return in(a, {"cite", "datetime"});
  if (el == "hr") return in(a, {"align", "size", "width"});
  if (el == "img") return in(a, {"align", "alt", "height", "src", "width"});
  if (el == "ol") return a == "start";
  if (el == "table") return in(a, {"align", "char", "charoff", "summary"});
  if (el == "tbody" || el == "thead" || el == "tr") return in(a, {"align", "char", "charoff"});
  if (el == "td") return in(a, {"align", "char", "charoff", "colspan", "headers", "rowspan"});
  if (el == "th")
    return in(a, {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"});
  return false;
}

// Aborting is what makes the fuzzer keep the input. The detail is printed by length because a
// string_view need not end in a NUL.
void check(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  fprintf(stderr, "violated: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  abort();
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xE2 & 0xF0 is 0xE0, so 3 bytes. A
    // stray continuation byte such as 0x80 matches no pattern and gives 0.
    size_t n = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 0;
    // A length of 0 would leave i in place and loop forever, and a sequence cut off by the end
    // would make the loop below read past it.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no flag to read, and size - 1 would wrap round.
  if (size == 0) return 0;
  bool remote = data[0] & 1;
  std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  sanitize::InlineMap parts = {{"<a@b>", std::string(kInlineUrl)}};
  sanitize::SanitizedHtml out = sanitize::sanitize_html(html, remote, parts);
  check(valid_utf8(out.html), "output is UTF-8", out.html);
  // Text stand-ins must never show: the slow parse gives the same.
  sanitize::SanitizedHtml plain = sanitize::sanitize_html_without_stand_ins(html, remote, parts);
  // The blocked-image result is compared as well as the text. A mismatch prints the input, not the
  // output, since the input is what reproduces it.
  check(out.html == plain.html && out.blocked_remote_images == plain.blocked_remote_images,
        "same as without text stand-ins", html);

  text::HtmlTree tree = text::parse_html_fragment(out.html);
  // Open tables, lists and quotes on the way down, and elements seen.
  std::size_t tables = 0, lists = 0, quotes = 0, elements = 0;
  // Both walk callbacks pick their counter here, so each increment has its matching decrement. The
  // three list kinds share one counter: a dl inside a ul inside an ol counts as 3.
  auto nesting = [&](const GumboNode* n) -> std::size_t* {
    if (n->type != GUMBO_NODE_ELEMENT) return nullptr;
    switch (n->v.element.tag) {
      case GUMBO_TAG_TABLE:
        return &tables;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_DL:
        return &lists;
      case GUMBO_TAG_BLOCKQUOTE:
        return &quotes;
      default:
        return nullptr;
    }
  };
  // The first callback raises a depth on the way down and the second lowers it on the way up. Two
  // sibling tables therefore reach depth 1, not 2.
  text::walk_tree(
      tree.root(),
      [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_COMMENT) check(false, "no comments", out.html);
        // Only these two node types fill v.element in Gumbo's union, so text must leave before it
        // is read. A template goes on and fails the allowed-element check.
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return true;
        const GumboElement& e = n->v.element;
        std::string_view name = gumbo_normalized_tagname(e.tag);
        // The fragment parse's own root element.
        if (n->parent && n->parent->type == GUMBO_NODE_DOCUMENT && e.tag == GUMBO_TAG_HTML)
          return true;
        // This is a running total that never goes down, and the skipped root is not in it. Element
        // 100,000 passes and the next one aborts.
        check(++elements <= 100'000, "at most 100,000 elements", html);
        if (std::size_t* depth = nesting(n)) {
          // The depth is raised before the check, so the 16th nested table passes and the 17th
          // aborts.
          ++*depth;
          check(tables <= 16 && lists <= 16 && quotes <= 32, "structure nested shallow", html);
        }
        // SVG and MathML can hold elements whose names are also on the list, such as a, so the
        // name alone does not prove an HTML element.
        check(e.tag_namespace == GUMBO_NAMESPACE_HTML, "HTML namespace only", out.html);
        check(e.tag != GUMBO_TAG_UNKNOWN && allowed_element(name), "allowed element", out.html);
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          std::string_view an = a->name, v = a->value;
          // OR with 0x20 folds ASCII letters to lower case, so "ONclick" is caught too. It runs
          // before the attribute list so that a handler is reported under its own message.
          check(!(an.size() > 2 && (an[0] | 0x20) == 'o' && (an[1] | 0x20) == 'n'),
                "no event handler", an);
          check(allowed_attribute(name, an), "allowed attribute", an);
          if (an == "href") check(sanitize::url_allowed(v), "href scheme", v);
          if (an == "src") {
            bool remote_ok = remote && (v.starts_with("http://") || v.starts_with("https://"));
            check(remote_ok || v == kInlineUrl, "img source", v);
          }
        }
        return true;
      },
      [&](const GumboNode* n) {
        if (std::size_t* depth = nesting(n)) --*depth;
      });
  return 0;
}
