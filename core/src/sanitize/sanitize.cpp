#include "sanitize/sanitize.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "text/ascii.h"
#include "text/charset.h"
#include "text/html_parse.h"

namespace ostrakon::sanitize {
namespace {

constexpr std::string_view kAllowedElements[] = {
    "a",        "abbr",       "acronym",    "area",    "article", "aside",   "b",    "bdi",
    "bdo",      "blockquote", "br",         "caption", "center",  "cite",    "code", "col",
    "colgroup", "data",       "dd",         "del",     "details", "dfn",     "div",  "dl",
    "dt",       "em",         "figcaption", "figure",  "footer",  "h1",      "h2",   "h3",
    "h4",       "h5",         "h6",         "header",  "hgroup",  "hr",      "i",    "img",
    "ins",      "kbd",        "li",         "map",     "mark",    "nav",     "ol",   "p",
    "pre",      "q",          "rp",         "rt",      "rtc",     "ruby",    "s",    "samp",
    "small",    "span",       "strike",     "strong",  "sub",     "summary", "sup",  "table",
    "tbody",    "td",         "th",         "thead",   "time",    "tr",      "tt",   "u",
    "ul",       "var",        "wbr"};
// Removed with everything inside them, in any namespace.
constexpr std::string_view kRemovedElements[] = {"script", "style", "iframe", "object", "embed"};
constexpr std::string_view kGenericAttributes[] = {"lang", "title"};

struct ElementAttributes {
  std::string_view element;
  std::vector<std::string_view> attributes;
};

const ElementAttributes kElementAttributes[] = {
    {"a", {"href", "hreflang"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"ins", {"cite", "datetime"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "width"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary"}},
    {"tbody", {"align", "char", "charoff"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
};

constexpr std::string_view kPermittedSchemes[] = {"http", "https", "mailto", "cid"};

// The message frame shares its web process with the whole window, so a body
// that takes long to lay out freezes every screen. Table layout sizes each
// cell's content again at every level of nesting, and lists and quotes wrap
// their content in boxes whose size depends on it, so their cost grows far
// faster than their depth. Past these depths the structure is flattened:
// the deeper elements go on as plain div blocks (tables, their sections and
// rows unwrapped, cells, list items and quotes written as div), so no text
// is lost. Real mail stays well inside them: newsletters nest layout tables
// a handful of levels, and a quoted thread adds one blockquote per reply.
// (Fieldsets, sized by their content too, are unwrapped by the policy.)
constexpr std::size_t kMaxTableNesting = 16;
constexpr std::size_t kMaxListNesting = 16;
constexpr std::size_t kMaxQuoteNesting = 32;
// Cells in one table row. The web view lays out one very long row far more
// slowly than the same cells in rows of moderate length, so a row goes on
// as a new row after this many; no real table is nearly this wide.
constexpr std::size_t kMaxRowCells = 1000;
// Elements written for one body, flattened ones included. Once nesting is
// capped, layout is about linear in them, and this many still lay out in a
// fraction of a second; a megabyte-long newsletter holds some fifteen
// thousand. Past the cap the rest of the body is dropped and the elements
// open there are closed, as if the body ended at that point.
constexpr std::size_t kMaxElements = 100'000;
// Elements written as elements for one body: cells, images and every other
// element counted alike. Each costs the frame's layout about as much as
// another, and past this many a body takes seconds to lay out while every
// screen waits; letters of tens of thousands of paragraphs still stay whole.
// Past it the elements open there are closed and the rest of the body goes
// on as its text alone, a line end in place of each block, so that nothing
// is lost to read, search or copy (the element cap above then bounds only
// the breaks in its long runs).
constexpr std::size_t kLayoutBudget = 70'000;
// Characters of text in a row with no place to break a line. The frame lets
// a word break anywhere so that nothing runs off its edge, and for a word
// longer than the line the web view measures the rest of the word again at
// every line it breaks, so its cost grows with the square of the word's
// length: a megabyte without a space held the window for minutes. A <wbr>
// every so many characters of such a run gives the lines their breaks and
// keeps the cost linear; it adds no text, so what the person reads, selects
// and copies stays the same. Words of real mail, long links written out in
// the text included, are shorter, and come out unchanged.
constexpr std::size_t kMaxUnbrokenRun = 200;

// The policy by Gumbo tag, built once.
struct Policy {
  std::array<bool, GUMBO_TAG_LAST + 1> allowed{};
  std::array<bool, GUMBO_TAG_LAST + 1> removed{};
  std::array<std::vector<std::string_view>, GUMBO_TAG_LAST + 1> attributes{};

  Policy() {
    for (auto name : kAllowedElements) allowed[gumbo_tagn_enum(name.data(), name.size())] = true;
    for (auto name : kRemovedElements) removed[gumbo_tagn_enum(name.data(), name.size())] = true;
    for (const auto& e : kElementAttributes)
      attributes[gumbo_tagn_enum(e.element.data(), e.element.size())] = e.attributes;
    allowed[GUMBO_TAG_UNKNOWN] = removed[GUMBO_TAG_UNKNOWN] = false;
  }

  bool attribute_allowed(GumboTag tag, std::string_view name) const {
    for (auto a : kGenericAttributes)
      if (a == name) return true;
    for (auto a : attributes[tag])
      if (a == name) return true;
    return false;
  }
};

const Policy& policy() {
  static const Policy p;
  return p;
}

// Attributes whose value is a URL that must use a permitted scheme. Only
// href and src can reach an allowed element; the rest keep the rule whole.
bool is_url_attribute(GumboTag tag, std::string_view name) {
  return name == "href" || name == "src" || (tag == GUMBO_TAG_A && name == "ping") ||
         (tag == GUMBO_TAG_FORM && name == "action") ||
         ((tag == GUMBO_TAG_INPUT || tag == GUMBO_TAG_BUTTON) && name == "formaction") ||
         (tag == GUMBO_TAG_VIDEO && name == "poster") ||
         (tag == GUMBO_TAG_OBJECT && name == "data");
}

constexpr std::array<bool, 256> special_bytes(bool attribute) {
  std::array<bool, 256> special{};
  special['&'] = special['<'] = special['>'] = special[0xc2] = true;
  special['"'] = attribute;
  return special;
}

void escape_into(std::string& out, std::string_view s, bool attribute) {
  // Most of a message is plain text: copy the runs between the characters
  // that need an entity in one go.
  static constexpr auto kSpecialInText = special_bytes(false);
  static constexpr auto kSpecialInAttribute = special_bytes(true);
  const std::array<bool, 256>& special = attribute ? kSpecialInAttribute : kSpecialInText;
  std::size_t i = 0;
  while (true) {
    std::size_t at = i;
    while (at < s.size() && !special[static_cast<unsigned char>(s[at])]) ++at;
    out.append(s.substr(i, at - i));
    if (at == s.size()) return;
    i = at + 1;
    switch (s[at]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:  // a no-break space (C2 A0) is written as &nbsp;
        if (i < s.size() && s[i] == '\xa0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += s[at];
        }
    }
  }
}

// What the inline-image filter decides for an img src.
struct ImageSource {
  bool keep = false;
  std::string value;
};

ImageSource filter_image_source(std::string_view v, bool allow_remote,
                                const InlineMap& inline_parts, uint32_t& blocked) {
  if (v.starts_with("cid:")) {
    std::string_view key = v.substr(4);
    std::string_view bare = key;
    while (!bare.empty() && bare.front() == '<') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == '>') bare.remove_suffix(1);
    std::string bracketed;
    bracketed.reserve(bare.size() + 2);
    bracketed += '<';
    bracketed += bare;
    bracketed += '>';
    auto it = inline_parts.find(bracketed);
    if (it == inline_parts.end()) it = inline_parts.find(key);
    // The store keeps Content-IDs without their brackets, while a body may
    // still name the part as cid:<id>.
    if (it == inline_parts.end()) it = inline_parts.find(bare);
    if (it == inline_parts.end()) return {};
    return {true, it->second};
  }
  if (v.starts_with("http://") || v.starts_with("https://")) {
    if (allow_remote) return {true, std::string(v)};
    ++blocked;
    return {};
  }
  return {};
}

// Whether a line may break at the character that starts with byte `c`
// (or before it). Spaces and the line ends, and the CJK ideographs and kana
// (U+3000 to U+9FFF), between which lines break anyway; other characters
// count as part of a run, which at worst adds a <wbr> where there was
// already a place to break.
constexpr bool breaks_line(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || (c >= 0xe3 && c <= 0xe9);
}

// Elements inside which text flows on from the text before them, so that a
// run of text goes on across them; every other written element starts a
// new line or stands between two places to break one (an image, a <br>,
// a <wbr>).
bool continues_text(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_ACRONYM:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DATA:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_VAR:
      return true;
    default:
      return false;
  }
}

class Cleaner {
 public:
  // With `stand_ins`, the tree came from a parse with stand-ins, and each
  // is read as the text or attribute value it stands for.
  Cleaner(bool allow_remote, const InlineMap& inline_parts,
          const text::StandIns* stand_ins = nullptr, std::string_view gumbo_input = {})
      : allow_remote_(allow_remote),
        inline_parts_(inline_parts),
        stand_ins_(stand_ins),
        gumbo_input_(gumbo_input) {
    if (stand_ins_ != nullptr) {
      written_.assign(stand_ins_->size(), false);
      shared_seen_.assign(stand_ins_->shared_tags.size(), false);
    }
  }

  SanitizedHtml run(const GumboNode* root, std::size_t input_size) {
    // The output is about as long as the input; growing the string to a
    // megabyte step by step would copy it several times over.
    out_.reserve(input_size);
    text::walk_tree(
        root, [this](const GumboNode* node) { return enter(node); },
        [this](const GumboNode* node) { leave(node); });
    // The walk past the cut still read every stand-in, so that their
    // check holds for the whole tree; what it wrote there goes.
    if (cut_) {
      out_.resize(cut_at_);
      out_ += cut_tail_;
    }
    return {std::move(out_), blocked_};
  }

  // Whether each stand-in turned up exactly once where it belongs (a text
  // run in written text, a value as the whole value of an attribute of an
  // element the walk reached): only then does the output equal that of a
  // parse without them. A stand-in that went elsewhere (a comment, removed
  // content, an attribute's name) is missing.
  bool stand_ins_all_written() const {
    return stand_ins_ == nullptr || (!stand_in_misplaced_ && written_count_ == written_.size() &&
                                     shared_seen_count_ == shared_seen_.size());
  }

 private:
  enum class Kind { Text, Removed, Unwrapped, Written, Other };

  // The structures whose nesting is capped.
  enum Family : std::uint8_t { kTable, kList, kQuote, kFamilies, kNoFamily = kFamilies };

  // An element, template or document node the walk is inside: the end tag
  // its leave writes (none when empty) and what its enter changed.
  struct Open {
    std::string_view close;
    Family family = kNoFamily;  // whose depth it raised
    bool restores_flat = false;
    bool flat_table_before = false;
    bool flat_list_before = false;
    bool restores_row = false;
    std::size_t row_cells_before = 0;
    bool ends_run = false;    // a run of text does not go on past its end
    bool line_after = false;  // past the layout budget: a block's text ends a line
  };

  static constexpr std::size_t kMaxNesting[kFamilies] = {kMaxTableNesting, kMaxListNesting,
                                                         kMaxQuoteNesting};

  static Kind kind_of(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        return Kind::Text;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = node->v.element;
        const Policy& p = policy();
        if (p.removed[e.tag]) return Kind::Removed;
        // Only HTML elements can be allowed: an svg or math element of the
        // same name is unwrapped like any other.
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !p.allowed[e.tag]) return Kind::Unwrapped;
        return Kind::Written;
      }
      case GUMBO_NODE_DOCUMENT:
        return Kind::Unwrapped;
      default:  // comments
        return Kind::Other;
    }
  }

  static bool has_children(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ||
           node->type == GUMBO_NODE_DOCUMENT;
  }

  bool enter(const GumboNode* node) {
    switch (kind_of(node)) {
      case Kind::Text:
        if (stand_ins_ == nullptr) {
          write_text(node->v.text.text);
        } else {
          write_with_stand_ins(node->v.text.text);
        }
        return false;
      case Kind::Unwrapped:
        open_.push_back({});
        if (stand_ins_ != nullptr && node->type != GUMBO_NODE_DOCUMENT) {
          each_attribute(node->v.element, [](std::string_view, std::string_view, bool) {});
        }
        return true;
      case Kind::Removed:
        open_.push_back({});
        if (stand_ins_ != nullptr) {
          each_attribute(node->v.element, [](std::string_view, std::string_view, bool) {});
        }
        return false;
      case Kind::Written:
        return enter_written(node);
      default:
        return false;
    }
  }

  // An allowed element: written as it is, or flattened past the nesting
  // caps (unwrapped, or written as a div).
  bool enter_written(const GumboNode* node) {
    const GumboElement& e = node->v.element;
    // A <wbr> is a place to break a line, which the text past the budget
    // needs as much as any.
    if (e.tag != GUMBO_TAG_WBR) {
      if (!text_only_ && elements_ >= kLayoutBudget) close_for_text();
      if (text_only_) return enter_as_text(e);
    }
    Open open;
    std::string_view name = gumbo_normalized_tagname(e.tag);
    GumboTag as = e.tag;
    bool new_row = false;
    const auto nest = [&](Family family, bool& flat_context) {
      const bool flat = depth_[family] >= kMaxNesting[family];
      if (!flat) {
        ++depth_[family];
        open.family = family;
      }
      open.restores_flat = true;
      open.flat_table_before = flat_table_;
      open.flat_list_before = flat_list_;
      flat_context = flat;
      return flat;
    };
    const auto as_div = [&] {
      name = "div";
      as = GUMBO_TAG_DIV;
    };
    switch (e.tag) {
      case GUMBO_TAG_TABLE:
        if (nest(kTable, flat_table_)) name = {};
        break;
      case GUMBO_TAG_TR:
        if (flat_table_) {
          name = {};
          break;
        }
        open.restores_row = true;
        open.row_cells_before = row_cells_;
        row_cells_ = 0;
        break;
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_COLGROUP:
      case GUMBO_TAG_COL:
        if (flat_table_) name = {};
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (flat_table_) {
          as_div();
        } else if (node->parent != nullptr && node->parent->type == GUMBO_NODE_ELEMENT &&
                   node->parent->v.element.tag == GUMBO_TAG_TR && ++row_cells_ > kMaxRowCells) {
          new_row = true;
          row_cells_ = 1;
        }
        break;
      case GUMBO_TAG_CAPTION:
        if (flat_table_) as_div();
        break;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_DL:
        if (nest(kList, flat_list_)) as_div();
        break;
      case GUMBO_TAG_LI:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_DT:
        if (flat_list_) as_div();
        break;
      case GUMBO_TAG_BLOCKQUOTE: {
        bool unused = false;
        if (nest(kQuote, unused)) as_div();
        break;
      }
      default:
        break;
    }
    const bool children = !void_element(e.tag);
    if (name.empty()) {
      if (stand_ins_ != nullptr) {
        each_attribute(e, [](std::string_view, std::string_view, bool) {});
      }
      open_.push_back(open);
      return children;
    }
    if (new_row) {
      // The row the cell is in was written as a tr: it goes on as a new one.
      if (++elements_ > kMaxElements && !cut_) cut_here();
      out_ += "</tr><tr>";
    }
    if (++elements_ > kMaxElements && !cut_) cut_here();
    open_tag(e, name, as);
    if (children) open.close = name;
    open.ends_run = !continues_text(as);
    if (open.ends_run) unbroken_ = 0;
    open_.push_back(open);
    return children;
  }

  // Text as it is, with a <wbr> after each kMaxUnbrokenRun characters of a
  // run without a place to break a line. The run goes on from one call to
  // the next, across the inline elements between them.
  void write_text(std::string_view text) {
    std::size_t from = 0;  // the start of what is not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c & 0xc0) == 0x80) continue;  // inside a character
      if (breaks_line(c)) {
        unbroken_ = 0;
        continue;
      }
      if (unbroken_ == kMaxUnbrokenRun) {
        escape_into(out_, text.substr(from, i - from), false);
        // An element to lay out like any other.
        if (++elements_ > kMaxElements && !cut_) cut_here();
        out_ += "<wbr>";
        from = i;
        unbroken_ = 0;
      }
      ++unbroken_;
    }
    escape_into(out_, text.substr(from), false);
  }

  // Past the layout budget: what is open is closed here, and the rest of
  // the body is written as text at the top level, where text may stand.
  void close_for_text() {
    text_only_ = true;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->close.empty()) continue;
      out_ += "</";
      out_ += it->close;
      out_ += '>';
      it->close = {};
    }
  }

  // An element past the layout budget: its text goes on without it. A
  // block stands apart from the text beside it by line ends, so that two
  // cells do not run into one word; an image leaves nothing.
  bool enter_as_text(const GumboElement& e) {
    if (stand_ins_ != nullptr) {
      each_attribute(e, [](std::string_view, std::string_view, bool) {});
    }
    Open open;
    open.line_after = !continues_text(e.tag) && e.tag != GUMBO_TAG_IMG;
    if (open.line_after) end_line();
    open_.push_back(open);
    return !void_element(e.tag);
  }

  void end_line() {
    out_ += '\n';
    unbroken_ = 0;
  }

  // The body ends here: the end tags of what is open now close it.
  void cut_here() {
    cut_ = true;
    cut_at_ = out_.size();
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->close.empty()) continue;
      cut_tail_ += "</";
      cut_tail_ += it->close;
      cut_tail_ += '>';
    }
  }

  void write_with_stand_ins(std::string_view text) {
    const bool whole = text::expand_stand_ins(
        text, [this](std::string_view literal) { write_text(literal); },
        [this](std::uint32_t index) {
          if (index >= written_.size() || written_[index] ||
              stand_ins_->kinds[index] != text::StandIns::Kind::Text) {
            stand_in_misplaced_ = true;
            return;
          }
          written_[index] = true;
          ++written_count_;
          write_text(stand_ins_->runs[index]);
        });
    if (!whole) stand_in_misplaced_ = true;
  }

  // The value an attribute had in the input: the run its stand-in stands
  // for, or the value as it is. Each stand-in counts once; one found in
  // part of a value, or twice, or for text, means the model erred.
  std::string_view value_of(const GumboAttribute* a) {
    std::string_view value = a->value;
    if (stand_ins_ == nullptr || (value.find('\xee') == std::string_view::npos &&
                                  value.find('\xf3') == std::string_view::npos)) {
      return value;
    }
    const std::int64_t index = text::whole_stand_in(value);
    const auto i = static_cast<std::size_t>(index);
    if (index < 0 || i >= written_.size() || written_[i] ||
        stand_ins_->kinds[i] != text::StandIns::Kind::Value) {
      stand_in_misplaced_ = true;
      return value;
    }
    written_[i] = true;
    ++written_count_;
    return stand_ins_->runs[i];
  }

  // Calls `f(name, value, in no namespace)` for each attribute the element
  // had in the input, with stand-ins read back; every element the walk
  // reaches goes through here, so that each stand-in is counted.
  template <typename F>
  void each_attribute(const GumboElement& e, F&& f) {
    if (stand_ins_ != nullptr && e.attributes.length == 1 &&
        attributes_of_stand_in(e, static_cast<const GumboAttribute*>(e.attributes.data[0]))) {
      for (const text::SimpleAttribute& a : attributes_read_) f(a.name, a.value, true);
      return;
    }
    // Tags of an element whose attributes became shared stand-ins must
    // all have been written so: one Gumbo read with its own attributes
    // could compare equal where the tags it was compared with did not.
    if (stand_ins_ != nullptr && e.attributes.length > 0 &&
        e.tag_namespace == GUMBO_NAMESPACE_HTML) {
      const int bit = text::shared_formatting_bit(e.tag);
      if (bit >= 0 && (stand_ins_->shared_elements & (1u << bit))) stand_in_misplaced_ = true;
    }
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      f(a->name, value_of(a), a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE);
    }
  }

  // Whether `a`, the element's only attribute, is a stand-in for all of
  // its attributes, whose index then is attribute_stand_in_. It must be
  // where the pre-scan wrote it: a name without a value, in a start tag
  // that begins where the rewritten one does; else the model erred.
  bool attributes_of_stand_in(const GumboElement& e, const GumboAttribute* a) {
    const std::int64_t index = text::whole_stand_in(a->name);
    if (index < 0) return false;
    const auto i = static_cast<std::size_t>(index);
    if (i >= written_.size() || a->value[0] != '\0' ||
        a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) {
      stand_in_misplaced_ = true;
      return false;
    }
    if (stand_ins_->kinds[i] == text::StandIns::Kind::SharedAttributes) {
      return shared_attributes(e, i);
    }
    if (written_[i] || stand_ins_->kinds[i] != text::StandIns::Kind::Attributes ||
        e.original_tag.data != gumbo_input_.data() + stand_ins_->tags_at[i]) {
      stand_in_misplaced_ = true;
      return false;
    }
    attributes_read_ = stand_ins_->attributes_of(i);
    written_[i] = true;
    ++written_count_;
    return true;
  }

  // For an element with shared stand-in `i`: its start tag must be one
  // the pre-scan wrote with that stand-in (a clone's is its original's),
  // on an HTML element; its attributes are that tag's own.
  bool shared_attributes(const GumboElement& e, std::size_t i) {
    const auto& tags = stand_ins_->shared_tags;
    const std::size_t at = static_cast<std::size_t>(e.original_tag.data - gumbo_input_.data());
    auto it = std::lower_bound(tags.begin(), tags.end(), at,
                               [](const text::SharedTag& t, std::size_t x) { return t.at < x; });
    if (e.original_tag.data < gumbo_input_.data() ||
        e.original_tag.data >= gumbo_input_.data() + gumbo_input_.size() || it == tags.end() ||
        it->at != at || it->index != i || e.tag_namespace != GUMBO_NAMESPACE_HTML) {
      stand_in_misplaced_ = true;
      return false;
    }
    const auto tag = static_cast<std::size_t>(it - tags.begin());
    if (!shared_seen_[tag]) {
      shared_seen_[tag] = true;
      ++shared_seen_count_;
    }
    if (!written_[i]) {
      written_[i] = true;
      ++written_count_;
    }
    attributes_read_ = std::span<const text::SimpleAttribute>(stand_ins_->attributes)
                           .subspan(it->attributes_at, it->attribute_count);
    return true;
  }

  void leave(const GumboNode* node) {
    if (!has_children(node)) return;  // every other node's enter pushed
    const Open open = open_.back();
    open_.pop_back();
    if (open.family != kNoFamily) --depth_[open.family];
    if (open.restores_flat) {
      flat_table_ = open.flat_table_before;
      flat_list_ = open.flat_list_before;
    }
    if (open.restores_row) row_cells_ = open.row_cells_before;
    if (open.ends_run) unbroken_ = 0;
    if (open.line_after) end_line();
    if (open.close.empty()) return;
    out_ += "</";
    out_ += open.close;
    out_ += '>';
  }

  static bool void_element(GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_AREA:
      case GUMBO_TAG_BR:
      case GUMBO_TAG_COL:
      case GUMBO_TAG_HR:
      case GUMBO_TAG_IMG:
      case GUMBO_TAG_WBR:
        return true;
      default:
        return false;
    }
  }

  void attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escape_into(out_, value, true);
    out_ += '"';
  }

  // Writes the start tag `name` of `e` with the attributes allowed on `as`
  // (the element's own tag, or div for a flattened one).
  void open_tag(const GumboElement& e, std::string_view name, GumboTag as) {
    out_ += '<';
    out_ += name;
    const Policy& p = policy();
    // Stand-ins are read back before the checks: one in an attribute that
    // is dropped still has to be found.
    each_attribute(e, [&](std::string_view an, std::string_view value, bool no_namespace) {
      if (!no_namespace || !p.attribute_allowed(as, an)) return;
      if (is_url_attribute(e.tag, an) && !url_allowed(value)) return;
      if (e.tag == GUMBO_TAG_IMG && an == "src") {
        ImageSource s = filter_image_source(value, allow_remote_, inline_parts_, blocked_);
        if (s.keep) attribute(an, s.value);
        return;
      }
      attribute(an, value);
    });
    if (e.tag == GUMBO_TAG_A) attribute("rel", "noopener noreferrer");
    out_ += '>';
  }

  bool allow_remote_;
  const InlineMap& inline_parts_;
  const text::StandIns* stand_ins_;
  std::string_view gumbo_input_;  // where the tree's source positions point
  std::span<const text::SimpleAttribute> attributes_read_;
  std::vector<bool> shared_seen_;  // by StandIns::shared_tags
  std::size_t shared_seen_count_ = 0;
  std::vector<bool> written_;
  std::size_t written_count_ = 0;
  bool stand_in_misplaced_ = false;
  std::vector<Open> open_;
  std::size_t depth_[kFamilies] = {};  // written tables, lists and quotes the walk is in
  bool flat_table_ = false;            // the innermost table was flattened
  bool flat_list_ = false;             // the innermost list was flattened
  std::size_t row_cells_ = 0;          // cells written so far in the innermost row
  std::size_t unbroken_ = 0;           // characters written since the last place to break a line
  std::size_t elements_ = 0;
  bool text_only_ = false;  // past the layout budget
  bool cut_ = false;
  std::size_t cut_at_ = 0;
  std::string cut_tail_;  // the end tags that close the body at the cut
  std::string out_;
  uint32_t blocked_ = 0;
};

// Every output is checked to be valid UTF-8: Gumbo 0.10 writes a numeric
// character reference beyond U+10FFFF (as in "java&#x9999999999999;script:")
// as bytes that are not UTF-8, and the web view must only ever get valid text.
SanitizedHtml valid_utf8(SanitizedHtml out) {
  if (!text::is_utf8(out.html)) out.html = text::utf8_lossy(out.html);
  return out;
}

}  // namespace

std::string url_scheme(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string scheme;
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return scheme;
    if (scheme.empty() ? !alpha
                       : !(alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return {};
    scheme += text::ascii_lower(c);
  }
  return {};  // no colon: a relative reference
}

bool url_allowed(std::string_view url) {
  std::string scheme = url_scheme(url);
  if (scheme.empty()) return true;
  for (auto s : kPermittedSchemes)
    if (s == scheme) return true;
  return false;
}

SanitizedHtml sanitize_html(std::string_view html, bool allow_remote_images,
                            const InlineMap& inline_parts) {
  try {
    {
      text::StandIns stand_ins;
      const text::HtmlTree tree = text::parse_html_fragment(html, stand_ins);
      if (stand_ins.empty()) {
        return valid_utf8(Cleaner(allow_remote_images, inline_parts).run(tree.root(), html.size()));
      }
      Cleaner cleaner(allow_remote_images, inline_parts, &stand_ins, tree.input());
      SanitizedHtml out = cleaner.run(tree.root(), html.size());
      if (cleaner.stand_ins_all_written()) return valid_utf8(std::move(out));
    }
    // Markup the pre-scan read otherwise than Gumbo: the slow way, once
    // the first tree has given its memory back for the second.
    return sanitize_html_without_stand_ins(html, allow_remote_images, inline_parts);
  } catch (...) {
    // Only memory exhaustion gets here; showing nothing is the safe answer.
    return {};
  }
}

SanitizedHtml sanitize_html_without_stand_ins(std::string_view html, bool allow_remote_images,
                                              const InlineMap& inline_parts) {
  try {
    text::HtmlTree tree = text::parse_html_fragment(html);
    return valid_utf8(Cleaner(allow_remote_images, inline_parts).run(tree.root(), html.size()));
  } catch (...) {
    return {};
  }
}

}  // namespace ostrakon::sanitize
