// The one safe way to get a Gumbo tree from mail HTML: nesting capped by a
// linear pre-scan, no error list, and an arena that frees the whole tree at
// once (Gumbo's own destroy is recursive and deep trees would overflow the
// stack). Walks over the tree must be iterative too: use walk_tree.
#pragma once

#include <gumbo.h>

#include <cstdint>
#include <cstring>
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
struct StandIns;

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
  friend HtmlTree parse_html(std::string_view, GumboTag, StandIns*);
  HtmlTree();
  std::unique_ptr<HtmlArena> arena_;
  std::string input_;  // Gumbo's nodes point into it
  GumboOutput* output_ = nullptr;
};

// A whole document (html, head and body are made up when missing).
HtmlTree parse_html_document(std::string_view html);
// A fragment as the content of a div.
HtmlTree parse_html_fragment(std::string_view html);

// Gumbo spends most of a newsletter's parse on plain text, one character
// at a time, though that text only ever ends up in text nodes unchanged.
// This parse hands Gumbo a two-character stand-in (two code points from
// U+E000..U+EFFF, naming an index) for each longer run of such text that
// the pre-scan sees between tags, and lists the runs (views into `html`)
// in `stand_ins`. A run keeps its leading white space and holds no
// character that any tokenizer state or tree-building step reads ("&",
// "<", ">", "]", NUL, CR, form feed, controls, non-characters, broken
// UTF-8), so wherever Gumbo puts it, it behaves as the text would.
// The tree's text nodes then hold stand-ins; expand_stand_ins reads them.
// Input that holds or could decode to a stand-in's code points gets none.
//
// The same goes for long quoted attribute values of plain characters on
// start tags whose attribute values Gumbo's tree building never looks at
// (formatting elements are compared by their attributes, input and
// annotation-xml by a value): such a value becomes one stand-in between
// its quotes, and the attribute's value in the tree is then that stand-in
// alone.
//
// The pre-scan's view of where text and tags lie is a model: whoever reads
// the tree must check that every text run turned up exactly once, in a
// text node whose subtree is written out, and every value exactly once as
// the whole value of an attribute of an element the walk reaches, and
// parse again without stand-ins otherwise (a stand-in anywhere else means
// the model erred).
struct StandIns {
  std::vector<std::string_view> runs;  // what each index stands for: views into the input
  std::vector<bool> values;            // whether index i stands for an attribute value

  void clear() {
    runs.clear();
    values.clear();
  }
  std::size_t size() const { return runs.size(); }
  bool empty() const { return runs.empty(); }
};
HtmlTree parse_html_fragment(std::string_view html, StandIns& stand_ins);

// The index of the stand-in that is the whole of `value`, or -1.
inline std::int64_t whole_stand_in(std::string_view value) {
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  if (value.size() != 6 || value[0] != '\xee' || value[3] != '\xee' || !continuation(value[1]) ||
      !continuation(value[2]) || !continuation(value[4]) || !continuation(value[5])) {
    return -1;
  }
  auto low_bits = [](const char* p) -> std::uint32_t {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0]) & 0x3F) << 6) |
           (static_cast<unsigned char>(p[1]) & 0x3F);
  };
  return (static_cast<std::int64_t>(low_bits(value.data() + 1)) << 12) | low_bits(value.data() + 4);
}

// Splits `text` from a tree parsed with stand-ins into literal pieces,
// passed to `literal`, and stand-in indices, passed to `stand_in`, in
// order. False when the text holds a stand-in code point that is not part
// of a whole stand-in (which no parse with stand-ins produces).
template <typename Literal, typename StandIn>
bool expand_stand_ins(std::string_view text, Literal&& literal, StandIn&& stand_in) {
  constexpr char kLead = '\xee';  // every stand-in code point is EE xx xx
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  auto low_bits = [](const char* p) -> std::uint32_t {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0]) & 0x3F) << 6) |
           (static_cast<unsigned char>(p[1]) & 0x3F);
  };
  while (!text.empty()) {
    const void* hit = std::memchr(text.data(), kLead, text.size());
    if (hit == nullptr) {
      literal(text);
      return true;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (at > 0) literal(text.substr(0, at));
    const char* p = text.data() + at;
    if (text.size() - at < 6 || !continuation(p[1]) || !continuation(p[2]) || p[3] != kLead ||
        !continuation(p[4]) || !continuation(p[5])) {
      return false;
    }
    stand_in((low_bits(p + 1) << 12) | low_bits(p + 4));
    text.remove_prefix(at + 6);
  }
  return true;
}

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
