// The one safe way to get a Gumbo tree from mail HTML: nesting capped by a
// linear pre-scan, no error list, and an arena that frees the whole tree at
// once (Gumbo's own destroy is recursive and deep trees would overflow the
// stack). Walks over the tree must be iterative too: use walk_tree.
#pragma once

#include <gumbo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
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
  // The text Gumbo read: the input after the pre-scan.
  std::string_view input() const { return input_; }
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

// An attribute as the tokenizer reads it: views into the input.
struct SimpleAttribute {
  std::string_view name;
  std::string_view value;
};

// Gumbo spends most of a newsletter's parse on plain text, one character
// at a time, though that text only ever ends up in text nodes unchanged.
// This parse hands Gumbo a stand-in (one or two private-use code points
// naming an index) for each longer run of such text that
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
//
// A start tag of such an element whose attributes all take a simple form
// (see simple_attributes) goes further: they become one attribute whose
// name is a stand-in for all of them, as Gumbo's cost is mostly per
// attribute. It must turn up once, as the only attribute of an element
// whose start tag begins where the rewritten tag does.
//
// Formatting elements (but font) are compared by their attributes when
// Gumbo keeps its list of active ones. Where every start tag of such a
// name in the whole input is simple (see shareable_formatting), their
// attributes become a stand-in too, the same one for tags with the same
// set of attributes, so that tags compare as they would; such a stand-in
// may turn up on clones of the element, and each tag the pre-scan wrote
// must be the start tag of some HTML element in the tree.
struct SharedTag {
  std::size_t at;             // where the rewritten start tag begins in the text Gumbo read
  std::uint32_t index;        // its stand-in
  std::size_t attributes_at;  // its attributes, in its own order, in StandIns::attributes
  std::size_t attribute_count;
};

struct StandIns {
  enum class Kind : std::uint8_t { Text, Value, Attributes, SharedAttributes };
  std::vector<std::string_view> runs;  // what each index stands for: views into the input
  std::vector<Kind> kinds;
  // For Attributes: where the rewritten start tag begins in the text Gumbo
  // read, and where its attributes lie in `attributes`: [at, end).
  std::vector<std::size_t> tags_at;
  std::vector<std::size_t> attributes_at;
  std::vector<std::size_t> attributes_end;
  std::vector<SimpleAttribute> attributes;
  std::vector<SharedTag> shared_tags;  // in the order of `at`
  // Which formatting elements got shared stand-ins: bits as in
  // shareable_formatting.
  std::uint32_t shared_elements = 0;

  void clear() {
    runs.clear();
    kinds.clear();
    tags_at.clear();
    attributes_at.clear();
    attributes_end.clear();
    attributes.clear();
    shared_tags.clear();
    shared_elements = 0;
  }
  // The attributes stand-in `i` of kind Attributes stands for.
  std::span<const SimpleAttribute> attributes_of(std::size_t i) const {
    return std::span<const SimpleAttribute>(attributes)
        .subspan(attributes_at[i], attributes_end[i] - attributes_at[i]);
  }
  std::size_t size() const { return runs.size(); }
  bool empty() const { return runs.empty(); }
};
HtmlTree parse_html_fragment(std::string_view html, StandIns& stand_ins);

// How a stand-in names its index: the first kOneCodePointStandIns as one
// code point, U+F0000 plus the index (F3 B0..BF xx xx in UTF-8), since
// Gumbo spends as much on each character of text as on a small tag; any
// further ones as two code points from U+E000..U+EFFF (EE xx xx each)
// holding the index's upper and lower 12 bits.
constexpr std::uint32_t kOneCodePointStandIns = 0xFFFE;  // up to U+FFFFD, a character

// The stand-in at the start of `s`: its index and its length in bytes,
// which is 0 when `s` does not start with a whole one.
struct StandInAt {
  std::uint32_t index = 0;
  std::size_t length = 0;
};
inline StandInAt stand_in_at(std::string_view s) {
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  auto bits = [](char c) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c) & 0x3F);
  };
  if (s.size() >= 4 && s[0] == '\xf3' && (static_cast<unsigned char>(s[1]) & 0xF0) == 0xB0 &&
      continuation(s[2]) && continuation(s[3])) {
    const std::uint32_t index = ((bits(s[1]) & 0x0F) << 12) | (bits(s[2]) << 6) | bits(s[3]);
    if (index < kOneCodePointStandIns) return {index, 4};
    return {};
  }
  if (s.size() >= 6 && s[0] == '\xee' && continuation(s[1]) && continuation(s[2]) &&
      s[3] == '\xee' && continuation(s[4]) && continuation(s[5])) {
    const std::uint32_t index =
        (bits(s[1]) << 18) | (bits(s[2]) << 12) | (bits(s[4]) << 6) | bits(s[5]);
    if (index >= kOneCodePointStandIns) return {index, 6};
  }
  return {};
}

// Reads what follows a start tag's name up to its '>' when all of it takes
// a form the HTML tokenizer reads one way only: attributes, each after
// white space, named by lower-case ASCII letters, digits and '-' (so the
// name is as the tokenizer has it), alone or with '=' and right after it
// a value in quotes (plain characters, no '&') or unquoted (letters,
// digits and a few marks, no '/'), and at the end optional white space
// and '/', no name twice. Fills `attributes` in order and tells whether
// the tag closes itself; false when the text takes any other form.
bool simple_attributes(std::string_view text, std::vector<SimpleAttribute>& attributes,
                       bool& self_closing);

// The formatting elements whose attributes may be shared stand-ins, by
// bit: a, b, big, code, em, i, nobr, s, small, strike, strong, tt, u.
// -1 for any other tag.
int shared_formatting_bit(GumboTag tag);
// The bits of those of them whose every start tag in `html` (every "<"
// and the name, in any case, followed by white space, "/" or ">") is
// simple up to the next ">": a sound bound on what Gumbo can see, as
// nothing else makes a start tag.
std::uint32_t shareable_formatting(std::string_view html);

// The index of the stand-in that is the whole of `value`, or -1.
inline std::int64_t whole_stand_in(std::string_view value) {
  const StandInAt at = stand_in_at(value);
  if (at.length == 0 || at.length != value.size()) return -1;
  return at.index;
}

// Splits `text` from a tree parsed with stand-ins into literal pieces,
// passed to `literal`, and stand-in indices, passed to `stand_in`, in
// order. False when the text holds a stand-in code point that is not part
// of a whole stand-in (which no parse with stand-ins produces).
template <typename Literal, typename StandIn>
bool expand_stand_ins(std::string_view text, Literal&& literal, StandIn&& stand_in) {
  while (!text.empty()) {
    std::size_t at = 0;
    while (at < text.size() && text[at] != '\xf3' && text[at] != '\xee') ++at;
    if (at == text.size()) {
      literal(text);
      return true;
    }
    if (at > 0) literal(text.substr(0, at));
    const StandInAt found = stand_in_at(text.substr(at));
    if (found.length == 0) return false;
    stand_in(found.index);
    text.remove_prefix(at + found.length);
  }
  return true;
}

// libgumbo 0.10.1 fails an assertion, and so ends the process, when an HTML
// select element meets a table part while a MathML or SVG element named
// select is open below it, as in <table><math><select><mi><select><tbody>.
// That takes a `<select` tag twice and a math or svg element: for such
// input this is a copy whose select tags (start and end) are named
// x-select, a name Gumbo does not know, so no select element comes about;
// for any other input, nothing. The sanitiser unwraps select elements and
// unknown ones alike, so the text stays; markup the select's own parse
// rules would have dropped is kept, on input no real message has.
std::optional<std::string> defuse_foreign_select(std::string_view html);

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
