// The one safe way to get a Gumbo tree from mail HTML: nesting capped by a
// linear pre-scan, no error list, and an arena that frees the whole tree at
// once (Gumbo's own destroy is recursive and deep trees would overflow the
// stack). Walks over the tree must be iterative too: use walk_tree.
#pragma once

#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::text {

// Start tags nested deeper than this are dropped before Gumbo sees them:
// Gumbo's tree building is quadratic in the nesting depth, and no real mail
// nests anywhere near this far.
constexpr std::size_t kMaxHtmlNesting = 1000;

class HtmlArena;

// A parsed tree and everything it points into (the input and the arena).
class HtmlTree {
 public:
  HtmlTree(HtmlTree&&) noexcept;
  HtmlTree& operator=(HtmlTree&&) noexcept;
  ~HtmlTree();

  const GumboOutput* output() const { return output_; }
  // The document node (document parse) or the fragment's root.
  const GumboNode* root() const { return output_->document; }

 private:
  friend HtmlTree parse_html(std::string_view, GumboTag);
  HtmlTree();
  std::unique_ptr<HtmlArena> arena_;
  std::string input_;  // Gumbo's nodes point into it
  GumboOutput* output_ = nullptr;
};

// A whole document (html, head and body are made up when missing).
HtmlTree parse_html_document(std::string_view html);
// A fragment as the content of a div.
HtmlTree parse_html_fragment(std::string_view html);

// The pre-scan on its own: the input with every start tag that would open
// an element deeper than `max_nesting` removed. Linear in the input.
std::string cap_html_nesting(std::string_view html, std::size_t max_nesting = kMaxHtmlNesting);

// Depth-first walk without recursion. `enter(node)` returns whether to visit
// the node's children; `leave(node)` runs after them (also when they were
// skipped). Element and template nodes have children; others do not.
template <typename Enter, typename Leave>
void walk_tree(const GumboNode* root, Enter&& enter, Leave&& leave) {
  struct Frame {
    const GumboNode* node;
    unsigned int next_child;
  };
  auto children_of = [](const GumboNode* n) -> const GumboVector* {
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      return &n->v.element.children;
    }
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    return nullptr;
  };
  std::vector<Frame> stack;
  if (root == nullptr) return;
  if (!enter(root)) {
    leave(root);
    return;
  }
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* children = children_of(top.node);
    if (children == nullptr || top.next_child >= children->length) {
      const GumboNode* done = top.node;
      stack.pop_back();
      leave(done);
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[top.next_child++]);
    if (enter(child)) {
      stack.push_back({child, 0});
    } else {
      leave(child);
    }
  }
}

}  // namespace ostrakon::text
