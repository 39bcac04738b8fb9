#include "text/html_parse.h"

#include <memory>

#include "text/ascii.h"
#include "text/html_arena.h"
#include "text/html_nesting_cap.h"
#include "text/html_scan.h"

namespace ostrakon::text {

using html_scan::could_hold_stand_ins;
using html_scan::NestingCap;
using html_scan::tag_named_at;

std::string cap_html_nesting(std::string_view html, std::size_t max_nesting) {
  return NestingCap(html, max_nesting, nullptr, NestingCap::TableEndsP::Yes).run();
}

HtmlTree::HtmlTree() : arena_(std::make_unique<HtmlArena>()) {}
HtmlTree::HtmlTree(HtmlTree&&) noexcept = default;
HtmlTree& HtmlTree::operator=(HtmlTree&&) noexcept = default;
HtmlTree::~HtmlTree() = default;  // the arena frees every node at once

// A document without a doctype is in quirks mode; with one, the scan does
// not tell which doctypes are.
NestingCap::TableEndsP table_ends_p(std::string_view html, GumboTag context) {
  // GUMBO_TAG_LAST as the context means a whole document; any other tag means a fragment.
  if (context != GUMBO_TAG_LAST) return NestingCap::TableEndsP::Yes;
  for (std::size_t at = html.find("<!"); at != std::string_view::npos;
       at = html.find("<!", at + 2)) {
    std::string word;
    // Seven characters are enough: "<!DOCTYPE html>" yields "doctype", "<!-- x -->" does not. A
    // match inside a comment counts too, but Maybe is the cautious answer: the scan then keeps the
    // p counted as open.
    for (std::size_t i = at + 2; i < html.size() && word.size() < 7; ++i)
      word += ascii_lower(html[i]);
    if (word == "doctype") return NestingCap::TableEndsP::Maybe;
  }
  return NestingCap::TableEndsP::No;
}

std::optional<std::string> defuse_foreign_select(std::string_view html) {
  std::size_t selects = 0;
  bool foreign = false;
  // Every "<" is tried, even in comments and attribute values, so this can only count too many, at
  // the cost of a needless rename.
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (at + 1 < html.size() && html[at + 1] != '/') {
      if (tag_named_at(html, at, "select")) ++selects;
      if (tag_named_at(html, at, "math") || tag_named_at(html, at, "svg")) foreign = true;
    }
  }
  if (selects < 2 || !foreign) return std::nullopt;
  std::string out;
  out.reserve(html.size() + 16);
  std::size_t copied = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!tag_named_at(html, at, "select")) continue;
    // The prefix goes right before the name, past the slash of an end tag: "<select>" becomes
    // "<x-select>" and "</select>" becomes "</x-select>".
    const std::size_t name = at + (html[at + 1] == '/' ? 2 : 1);
    out.append(html.substr(copied, name - copied));
    out.append("x-");
    copied = name;
  }
  out.append(html.substr(copied));
  return out;
}

HtmlTree parse_html(std::string_view html, GumboTag context, StandIns* stand_ins) {
  HtmlTree tree;
  // Stand-ins are views into the input, and this copy ends with the call.
  const auto defused = defuse_foreign_select(html);
  if (defused) {
    html = *defused;
    stand_ins = nullptr;
  }
  if (stand_ins != nullptr && could_hold_stand_ins(html)) stand_ins = nullptr;
  tree.input_ = NestingCap(html, kMaxHtmlNesting, stand_ins, table_ends_p(html, context)).run();
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlArena::gumbo_allocate;
  options.deallocator = &HtmlArena::gumbo_deallocate;
  // The arena sits behind a unique_ptr, so this address stays valid when the tree is moved.
  options.userdata = tree.arena_.get();
  // The error list is never read; unlimited, deep input fills gigabytes.
  options.max_errors = 0;
  options.fragment_context = context;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  tree.output_ = gumbo_parse_with_options(&options, tree.input_.data(), tree.input_.size());
  return tree;
}

HtmlTree parse_html_document(std::string_view html) {
  return parse_html(html, GUMBO_TAG_LAST, nullptr);
}
HtmlTree parse_html_fragment(std::string_view html) {
  return parse_html(html, GUMBO_TAG_DIV, nullptr);
}
HtmlTree parse_html_fragment(std::string_view html, StandIns& stand_ins) {
  stand_ins.clear();
  return parse_html(html, GUMBO_TAG_DIV, &stand_ins);
}

}  // namespace ostrakon::text
