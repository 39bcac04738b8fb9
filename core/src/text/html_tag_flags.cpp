/*
 * Answers what HTML tree building does with a tag name: whether Gumbo knows it, and which
 * treatment flags it carries. The flags sit in one map, built on the first call and then shared
 * read-only by later callers. Each add call ORs one flag into a list of names, so a name's flags
 * are the union of the lists it stands in: td ends with kSpecial, kScope, kMarker and kTablePart.
 * No list sets kInert, kStale, kUnknownToGumbo or kMaybeDropped.
 */
#include "text/html_tag_flags.h"

#include <gumbo.h>

#include <initializer_list>

namespace ostrakon::text::html_scan {

bool unknown_to_gumbo(std::string_view name) {
  // Pointer and length are passed together, so the name may be a slice of the input with no NUL
  // after it.
  return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
}

const std::unordered_map<std::string_view, uint32_t>& tag_flags() {
  // A function-local static is initialised once, even when several threads make the first call
  // together. The map is never deleted, so the returned reference stays usable during static
  // destruction.
  static const auto* const table = [] {
    auto* m = new std::unordered_map<std::string_view, uint32_t>();
    auto add = [&](std::initializer_list<std::string_view> names, uint32_t f) {
      // operator[] starts a new key at 0 and |= keeps the bits of earlier lists, so the add calls
      // may come in any order. The keys view string literals, which live as long as the program.
      for (auto n : names) (*m)[n] |= f;
    };
    add({"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta",
         "param", "source", "track", "wbr", "basefont", "bgsound", "frame"},
        kVoid);
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt",
         "u"},
        kFormatting);
    add({"address",
         "applet",
         "area",
         "article",
         "aside",
         "base",
         "basefont",
         "bgsound",
         "blockquote",
         "body",
         "br",
         "button",
         "caption",
         "center",
         "col",
         "colgroup",
         "dd",
         "details",
         "dir",
         "div",
         "dl",
         "dt",
         "embed",
         "fieldset",
         "figcaption",
         "figure",
         "footer",
         "form",
         "frame",
         "frameset",
         "h1",
         "h2",
         "h3",
         "h4",
         "h5",
         "h6",
         "head",
         "header",
         "hgroup",
         "hr",
         "html",
         "iframe",
         "img",
         "input",
         "keygen",
         "li",
         "link",
         "listing",
         "main",
         "marquee",
         "menu",
         "meta",
         "nav",
         "noembed",
         "noframes",
         "noscript",
         "object",
         "ol",
         "p",
         "param",
         "plaintext",
         "pre",
         "script",
         "section",
         "select",
         "source",
         "style",
         "summary",
         "table",
         "tbody",
         "td",
         "template",
         "textarea",
         "tfoot",
         "th",
         "thead",
         "title",
         "tr",
         "track",
         "ul",
         "wbr",
         "xmp",
         "mi",
         "mo",
         "mn",
         "ms",
         "mtext",
         "annotation-xml",
         "foreignobject",
         "desc",
         "svg",
         "math"},
        kSpecial);
    // Lookups match bytes exactly, so SVG's foreignObject is keyed in lower case.
    add({"applet",         "caption",       "html", "table", "td",  "th",   "marquee",
         "object",         "template",      "mi",   "mo",    "mn",  "ms",   "mtext",
         "annotation-xml", "foreignobject", "desc", "title", "svg", "math", "select"},
        kScope);
    add({"applet", "object", "marquee", "template", "td", "th", "caption"}, kMarker);
    add({"address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
         "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
         "main",    "menu",    "nav",      "ol",         "p",      "section", "summary", "ul",
         "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",     "listing",
         "form",    "hr",      "xmp",      "li",         "dd",     "dt"},
        kClosesP);
    add({"svg", "math"}, kForeign);
    add({"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes", "noscript",
         "plaintext"},
        kRawText);
    add({"table", "html", "template"}, kTableRoot);
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"tbody", "thead", "tfoot"}, kTableSection);
    add({"object", "template"}, kNoStandIns);
    // col is absent here: it carries just kVoid and kSpecial.
    add({"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup"}, kTablePart);
    return m;
  }();
  return *table;
}

}  // namespace ostrakon::text::html_scan
