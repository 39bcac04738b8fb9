// The nesting cap and Gumbo behind it on arbitrary HTML: no crash, no hang,
// and the tree Gumbo builds from the capped text is no deeper than the cap
// allows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mime/html_text.h"
#include "text/html_parse.h"

namespace {

// A small cap so short inputs reach it.
constexpr std::size_t kCap = 8;
// On top of the cap: the fragment's html root and one leaf at the deepest
// level (a void element, or the p Gumbo makes for a stray </p>); the rest is margin for what the
// scan's model of tree building may still miss, which any real fault soon outgrows.
constexpr std::size_t kSlack = 16;

std::size_t element_depth(const ostrakon::text::HtmlTree& tree) {
  std::size_t depth = 0, deepest = 0;
  auto counts = [](const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
  };
  ostrakon::text::walk_tree(
      tree.root(),
      [&](const GumboNode* n) {
        if (counts(n)) deepest = std::max(deepest, ++depth);
        return true;
      },
      [&](const GumboNode* n) {
        if (counts(n)) --depth;
      });
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string capped = ostrakon::text::cap_html_nesting(html, kCap);
  if (capped.size() > html.size()) std::abort();
  const std::size_t depth = element_depth(ostrakon::text::parse_html_fragment(capped));
  if (depth > kCap + kSlack) {
    std::fprintf(stderr, "capped at %zu, the tree is %zu deep\n", kCap, depth);
    std::abort();
  }
  (void)ostrakon::mime::html_to_text(html);
  return 0;
}
