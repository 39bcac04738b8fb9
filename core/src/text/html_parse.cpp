// The pre-scan models just enough of HTML tree building to bound the depth
// Gumbo will reach. It errs one way only: when unsure it counts an element
// as still open (so it may drop a tag too early in absurd input, but never
// lets deeper nesting through). Closing searches look at most
// kCloseSearch entries down, so the scan stays linear.
#include "text/html_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrakon::text {

// Up to kRetainedBytes of a thread's arena blocks outlive the parse that
// used them and serve the next one. Fresh memory costs a page fault per
// page on first touch, and for a newsletter that was most of the parse
// time; a mail client sanitises message after message on the same thread.
class BlockPool {
 public:
  struct Block {
    unsigned char* data;
    std::size_t size;
  };

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (const Block& b : kept_) std::free(b.data);
  }

  static BlockPool& of_this_thread() {
    thread_local BlockPool pool;
    return pool;
  }

  Block take(std::size_t size) {
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].size != size) continue;
      const Block b = kept_[i];
      kept_[i] = kept_.back();
      kept_.pop_back();
      bytes_ -= size;
      return b;
    }
    auto* data = static_cast<unsigned char*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
    return {data, size};
  }

  void give_back(const Block& b) {
    if (bytes_ + b.size > kRetainedBytes) {
      std::free(b.data);
      return;
    }
    kept_.push_back(b);
    bytes_ += b.size;
  }

 private:
  // Enough for a megabyte of HTML; a 50 MB body still returns the rest.
  static constexpr std::size_t kRetainedBytes = 16 << 20;
  std::vector<Block> kept_;
  std::size_t bytes_ = 0;
};

// Hands Gumbo memory from blocks that grow geometrically and recycles freed
// pieces by size class; the destructor frees everything, so the tree needs
// no destroy. Gumbo makes hundreds of thousands of small allocations per
// megabyte of mail (names, short strings, nodes) and frees many of them
// again, so the classes are tight (8-byte steps for small pieces, quarter
// steps above) and the header is one word: the memory a parse touches is
// what it costs.
class HtmlArena {
 public:
  HtmlArena() = default;
  HtmlArena(const HtmlArena&) = delete;
  HtmlArena& operator=(const HtmlArena&) = delete;
  ~HtmlArena() {
    BlockPool& pool = BlockPool::of_this_thread();
    for (const BlockPool::Block& b : blocks_) pool.give_back(b);
    for (void* b : large_) std::free(b);
  }

  void* allocate(std::size_t size) {
    if (size > kLargest) return allocate_large(size);
    const std::size_t cls = class_of(size);
    unsigned char* payload = free_[cls];
    if (payload != nullptr) {
      free_[cls] = *reinterpret_cast<unsigned char**>(payload);
      return payload;
    }
    const std::size_t piece = kHeader + class_size(cls);
    if (left_ < piece) new_block(piece);
    unsigned char* raw = current_;
    current_ += piece;
    left_ -= piece;
    *reinterpret_cast<std::uint64_t*>(raw) = cls;
    return raw + kHeader;
  }

  void deallocate(void* p) {
    if (p == nullptr) return;
    auto* payload = static_cast<unsigned char*>(p);
    const std::uint64_t cls = *reinterpret_cast<std::uint64_t*>(payload - kHeader);
    if (cls == kLargeClass) {
      unsigned char* raw = payload - kLargeHeader;
      large_.erase(raw);
      std::free(raw);
      return;
    }
    // Gumbo often frees what it just allocated (a buffer it outgrew):
    // give that space straight back to the block.
    const std::size_t piece = kHeader + class_size(cls);
    if (payload + class_size(cls) == current_ && payload - kHeader >= block_start_) {
      current_ -= piece;
      left_ += piece;
      return;
    }
    *reinterpret_cast<unsigned char**>(payload) = free_[cls];
    free_[cls] = payload;
  }

  static void* gumbo_allocate(void* self, std::size_t size) {
    return static_cast<HtmlArena*>(self)->allocate(size);
  }
  static void gumbo_deallocate(void* self, void* p) {
    static_cast<HtmlArena*>(self)->deallocate(p);
  }

 private:
  // One word before each piece holds its class; pieces are multiples of 8
  // bytes, so every payload is 8-byte aligned, enough for Gumbo's structs.
  static constexpr std::size_t kHeader = 8;
  static constexpr std::size_t kSmallClasses = 32;  // 8 .. 256 bytes in 8-byte steps
  static constexpr std::size_t kSmallLimit = kSmallClasses * 8;
  static constexpr std::size_t kDoublings = 8;  // 256 .. 64 KiB in quarter steps
  static constexpr std::size_t kClasses = kSmallClasses + 4 * kDoublings;
  static constexpr std::size_t kLargest = kSmallLimit << kDoublings;
  static constexpr std::uint64_t kLargeClass = ~std::uint64_t{0};
  // Large pieces come from malloc with a 16-byte header, keeping its alignment.
  static constexpr std::size_t kLargeHeader = 16;
  // A short message needs a few kilobytes; a newsletter needs megabytes.
  // Doubling from a small first block serves both without touching (and,
  // under sanitizers, poisoning) memory a parse never uses.
  static constexpr std::size_t kFirstBlock = 16 << 10;
  static constexpr std::size_t kMaxBlock = 4 << 20;

  static std::size_t class_of(std::size_t size) {
    if (size <= kSmallLimit) return size == 0 ? 0 : (size - 1) / 8;
    const int bits = std::bit_width(size - 1);  // 2^(bits-1) < size <= 2^bits
    const std::size_t base = std::size_t{1} << (bits - 1);
    const std::size_t quarter = (size - base + base / 4 - 1) / (base / 4);  // 1..4
    return kSmallClasses + (static_cast<std::size_t>(bits) - 9) * 4 + (quarter - 1);
  }

  static std::size_t class_size(std::size_t cls) {
    if (cls < kSmallClasses) return (cls + 1) * 8;
    const std::size_t step = cls - kSmallClasses;
    const std::size_t base = kSmallLimit << (step / 4);
    return base + (step % 4 + 1) * (base / 4);
  }

  // Kept out of line, so that the common path stays a few instructions.
  [[gnu::noinline]] void* allocate_large(std::size_t size) {
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kLargeHeader));
    if (raw == nullptr) throw std::bad_alloc();
    large_.insert(raw);
    unsigned char* payload = raw + kLargeHeader;
    *reinterpret_cast<std::uint64_t*>(payload - kHeader) = kLargeClass;
    return payload;
  }

  [[gnu::noinline]] void new_block(std::size_t piece) {
    next_block_ = std::max(next_block_, piece);
    // Only block sizes of the doubling series (or an outsized piece's own
    // size) are ever asked for, so kept blocks match the next parse's.
    const BlockPool::Block block = BlockPool::of_this_thread().take(next_block_);
    try {
      blocks_.push_back(block);
    } catch (...) {
      std::free(block.data);
      throw;
    }
    current_ = block.data;
    block_start_ = current_;
    left_ = next_block_;
    next_block_ = std::min(next_block_ * 2, kMaxBlock);
  }

  std::vector<BlockPool::Block> blocks_;
  std::unordered_set<void*> large_;
  unsigned char* free_[kClasses] = {};
  unsigned char* block_start_ = nullptr;
  unsigned char* current_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = kFirstBlock;
};

namespace {

enum : uint32_t {
  kVoid = 1 << 0,
  kFormatting = 1 << 1,
  kSpecial = 1 << 2,
  kScope = 1 << 3,   // bounds "has an element in scope"
  kMarker = 1 << 4,  // clears the active formatting elements when it closes
  kClosesP = 1 << 5,
  kForeign = 1 << 6,    // svg, math
  kRawText = 1 << 7,    // content is not markup (for Gumbo, outside svg/math)
  kTableRoot = 1 << 8,  // table, html, template: table-scope bounds
  kHeading = 1 << 9,
  kTableSection = 1 << 10,  // tbody, thead, tfoot
  // No text stand-ins inside: the sanitiser drops an object's content, and
  // in a template after a col Gumbo drops text character by character.
  kNoStandIns = 1 << 11,
  // Cells, rows, sections, captions and column groups: Gumbo ignores them
  // outside a table, and reads them by the table's rules inside one.
  kTablePart = 1 << 12,
  // An element Gumbo may or may not have opened (a table part where the scan
  // cannot tell whether Gumbo is still inside the table): it counts, and no
  // close ever reaches past it.
  kInert = 1 << 13,
  // A table the scan kept open where Gumbo may have closed it.
  kStale = 1 << 14,
  kUnknownToGumbo = 1 << 15,
  // A formatting element Gumbo may have dropped from its list of active
  // ones (it keeps three alike): its end tag then closes nothing.
  kMaybeDropped = 1 << 16,
};

bool unknown_to_gumbo(std::string_view name) {
  return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
}

const std::unordered_map<std::string_view, uint32_t>& tag_flags() {
  static const auto* const table = [] {
    auto* m = new std::unordered_map<std::string_view, uint32_t>();
    auto add = [&](std::initializer_list<std::string_view> names, uint32_t f) {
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
    add({"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup"}, kTablePart);
    return m;
  }();
  return *table;
}

// How far down a closing search looks; beyond it the element counts as
// still open, which only ever over-counts.
constexpr std::size_t kCloseSearch = 32;
constexpr std::size_t kMaxTagName = 24;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether a tag named `name` (lower case) starts at html[at]: "<name" or
// "</name", in any case, then a tag space, '/', '>' or the end.
bool tag_named_at(std::string_view html, std::size_t at, std::string_view name) {
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') ++i;
  if (html.size() - i < name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (lower(html[i + k]) != name[k]) return false;
  }
  i += name.size();
  return i == html.size() || is_tag_space(html[i]) || html[i] == '/' || html[i] == '>';
}

struct Open {
  std::string name;
  uint32_t flags;
};

// Shorter runs save Gumbo too little to pay for the stand-in's characters.
constexpr std::size_t kMinStandIn = 8;
constexpr std::size_t kMaxStandIns = std::size_t{1} << 24;  // two 12-bit halves

// Whether `html` could put a stand-in's code point (U+E000..U+EFFF, EE xx xx
// in UTF-8, or U+F0000..U+FFFFF, whose lead byte F3 also starts the three
// planes below) into the tree by itself: written out, or as a numeric
// character reference. References beyond U+10FFFF count too, as Gumbo 0.10
// wraps them around to arbitrary values.
bool could_hold_stand_ins(std::string_view html) {
  if (html.find('\xee') != std::string_view::npos) return true;
  if (html.find('\xf3') != std::string_view::npos) return true;
  for (std::size_t at = html.find("&#"); at != std::string_view::npos;
       at = html.find("&#", at + 2)) {
    std::size_t i = at + 2;
    const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
    if (hex) ++i;
    std::uint64_t value = 0;
    for (; i < html.size(); ++i) {
      const char c = html[i];
      int digit = -1;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      }
      if (digit < 0) break;
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    if ((value >= 0xE000 && value <= 0xEFFF) || (value >= 0xF0000 && value <= 0xFFFFF) ||
        value > 0x10FFFF) {
      return true;
    }
  }
  return false;
}

// The length of the UTF-8 character at `p` (at most `left` bytes) when it
// may be part of a stand-in's run, else 0: plain printable characters that
// neither the tokenizer nor tree building treats specially, and that Gumbo
// copies into a text node byte for byte.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != ']';
  plain['\t'] = plain['\n'] = true;
  return plain;
}();

std::size_t plain_text_char(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return kPlainAscii[c] ? 1 : 0;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF) return 0;            // overlong, too large
  if (cp < 0xA0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // C1 controls, surrogates
  if (cp >= 0xE000 && cp <= 0xEFFF) return 0;                 // a stand-in's own ranges
  if (cp >= 0xF0000 && cp <= 0xFFFFF) return 0;
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return 0;
  return n;
}

class NestingCap {
 public:
  // Whether a table start tag ends an open p: it does unless the document
  // is in quirks mode, and a fragment never is.
  enum class TableEndsP { Yes, No, Maybe };

  NestingCap(std::string_view in, std::size_t cap, StandIns* stand_ins, TableEndsP table_ends_p)
      : in_(in), cap_(cap), stand_ins_(stand_ins), table_ends_p_(table_ends_p) {
    out_.reserve(in.size());
    if (stand_ins_ != nullptr) shareable_ = shareable_formatting(in);
  }

  std::string run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      const std::size_t lt = in_.find('<', i);
      const std::size_t text_end = lt == std::string_view::npos ? in_.size() : lt;
      if (stand_ins_ != nullptr && no_stand_ins_ == 0 && text_end - i >= kMinStandIn) {
        stand_in_text(i, text_end);
      }
      if (lt == std::string_view::npos) break;
      i = markup_at(lt);
    }
    out_.append(in_.substr(copied_));
    return std::move(out_);
  }

 private:
  // Text in the data state between `from` and `to`: each long enough run
  // of plain characters, after its leading white space, becomes a stand-in.
  void stand_in_text(std::size_t from, std::size_t to) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data());
    std::size_t i = from;
    while (i < to) {
      while (i < to && (in_[i] == ' ' || in_[i] == '\t' || in_[i] == '\n')) ++i;
      const std::size_t start = i;
      while (i < to) {
        if (bytes[i] < 0x80) {
          if (!kPlainAscii[bytes[i]]) break;
          ++i;
          continue;
        }
        const std::size_t n = plain_text_char(bytes + i, to - i);
        if (n == 0) break;
        i += n;
      }
      if (i - start >= kMinStandIn && stand_ins_->size() < kMaxStandIns) {
        add_stand_in(start, i, StandIns::Kind::Text);
      }
      if (i >= to) break;
      // A character reference stays whole, so that no run starts inside
      // the name the tokenizer matches.
      if (in_[i] == '&') {
        ++i;
        while (i < to && (is_alpha(in_[i]) || (in_[i] >= '0' && in_[i] <= '9') || in_[i] == '#' ||
                          in_[i] == ';')) {
          ++i;
        }
      } else if (i == start) {
        ++i;  // not plain: stays as it is
      }
    }
  }

  // Writes a stand-in for the input's [start, end) in its place.
  void add_stand_in(std::size_t start, std::size_t end, StandIns::Kind kind) {
    out_.append(in_.substr(copied_, start - copied_));
    append_stand_in(stand_ins_->size());
    stand_ins_->runs.push_back(in_.substr(start, end - start));
    stand_ins_->kinds.push_back(kind);
    stand_ins_->tags_at.push_back(0);
    stand_ins_->attributes_at.push_back(stand_ins_->attributes.size());
    stand_ins_->attributes_end.push_back(stand_ins_->attributes.size());
    copied_ = end;
  }

  // The start tag [lt, end), whose name read_tag just read, that Gumbo is
  // to read as one: its attributes become one stand-in when they are all
  // simple, else its long values do. Not in svg or math, nor where text
  // gets none, nor for the elements whose attributes tree building reads:
  // input, isindex, annotation-xml, html and body (merged into the first
  // ones), and image (read as img); formatting elements, compared by their
  // attributes, get shared stand-ins at most.
  void stand_in_tag(std::size_t lt, std::size_t end, std::string_view name, uint32_t flags) {
    if (stand_ins_ == nullptr || no_stand_ins_ > 0 || foreign_ > 0 || (flags & kForeign) ||
        name == "input" || name == "isindex" || name == "annotation-xml" || name == "html" ||
        name == "body" || name == "image" || stand_ins_->size() >= kMaxStandIns ||
        in_[end - 1] != '>') {
      return;
    }
    if (flags & kFormatting) {
      shared_stand_in(lt, end, name);
      return;
    }
    bool self_closing = false;
    if (name_end_ < end - 1 &&
        simple_attributes(in_.substr(name_end_, end - 1 - name_end_), attributes_, self_closing) &&
        !attributes_.empty()) {
      const std::size_t at = out_.size() + (lt - copied_);
      out_.append(in_.substr(copied_, name_end_ - copied_));
      out_ += ' ';
      append_stand_in(stand_ins_->size());
      if (self_closing) out_ += '/';
      stand_ins_->runs.push_back(in_.substr(name_end_, end - 1 - name_end_));
      stand_ins_->kinds.push_back(StandIns::Kind::Attributes);
      stand_ins_->tags_at.push_back(at);
      stand_ins_->attributes_at.push_back(stand_ins_->attributes.size());
      stand_ins_->attributes.insert(stand_ins_->attributes.end(), attributes_.begin(),
                                    attributes_.end());
      stand_ins_->attributes_end.push_back(stand_ins_->attributes.size());
      copied_ = end - 1;
      return;
    }
    stand_in_values();
  }

  // A formatting element's attributes as a stand-in shared by the tags
  // with the same set of them, when every such tag is simple.
  void shared_stand_in(std::size_t lt, std::size_t end, std::string_view name) {
    const int bit = shared_formatting_bit(gumbo_tagn_enum(name.data(), name.size()));
    bool self_closing = false;
    if (bit < 0 || !(shareable_ & (1u << bit)) || name_end_ >= end - 1 ||
        !simple_attributes(in_.substr(name_end_, end - 1 - name_end_), attributes_, self_closing) ||
        attributes_.empty()) {
      return;
    }
    // The set of attributes, whatever their order, names the stand-in.
    std::vector<SimpleAttribute> sorted = attributes_;
    std::sort(sorted.begin(), sorted.end(),
              [](const SimpleAttribute& x, const SimpleAttribute& y) { return x.name < y.name; });
    std::string key(name);
    for (const SimpleAttribute& a : sorted) {
      key += '\0';
      key += a.name;
      key += '\0';
      key += a.value;
    }
    auto [it, added] = shared_sets_.try_emplace(std::move(key), 0);
    if (added) {
      it->second = static_cast<std::uint32_t>(stand_ins_->size());
      stand_ins_->runs.push_back(in_.substr(name_end_, end - 1 - name_end_));
      stand_ins_->kinds.push_back(StandIns::Kind::SharedAttributes);
      // Each tag keeps its own attributes, in its own order (below).
      stand_ins_->tags_at.push_back(0);
      stand_ins_->attributes_at.push_back(0);
      stand_ins_->attributes_end.push_back(0);
    }
    const std::size_t at = out_.size() + (lt - copied_);
    out_.append(in_.substr(copied_, name_end_ - copied_));
    out_ += ' ';
    append_stand_in(it->second);
    if (self_closing) out_ += '/';
    stand_ins_->shared_tags.push_back(
        {at, it->second, stand_ins_->attributes.size(), attributes_.size()});
    stand_ins_->attributes.insert(stand_ins_->attributes.end(), attributes_.begin(),
                                  attributes_.end());
    stand_ins_->shared_elements |= 1u << bit;
    copied_ = end - 1;
  }

  // The quoted values read_tag found: each long enough value of plain
  // characters becomes a stand-in.
  void stand_in_values() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data());
    for (const auto& [start, end] : values_) {
      if (end - start < kMinStandIn || stand_ins_->size() >= kMaxStandIns) continue;
      std::size_t i = start;
      while (i < end) {
        const std::size_t n =
            bytes[i] < 0x80 ? (kPlainAscii[bytes[i]] ? 1 : 0) : plain_text_char(bytes + i, end - i);
        if (n == 0) break;
        i += n;
      }
      if (i == end) add_stand_in(start, end, StandIns::Kind::Value);
    }
  }

  void append_stand_in(std::size_t index) {
    if (index < kOneCodePointStandIns) {
      const char utf8[4] = {'\xf3', static_cast<char>(0xB0 | (index >> 12)),
                            static_cast<char>(0x80 | ((index >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (index & 0x3F))};
      out_.append(utf8, 4);
      return;
    }
    for (const std::size_t half : {index >> 12, index & 0xFFF}) {
      out_ += '\xee';
      out_ += static_cast<char>(0x80 | (half >> 6));
      out_ += static_cast<char>(0x80 | (half & 0x3F));
    }
  }

  // Handles the markup starting at `lt`; returns where scanning goes on.
  std::size_t markup_at(std::size_t lt) {
    const std::size_t n = in_.size();
    if (lt + 1 >= n) return n;
    const char c = in_[lt + 1];
    if (is_alpha(c)) return start_tag(lt);
    if (c == '/' && lt + 2 < n && is_alpha(in_[lt + 2])) return end_tag(lt);
    if (in_.substr(lt, 4) == "<!--") return comment(lt);
    if (in_.substr(lt, 9) == "<![CDATA[") return region_until(lt + 9, "]]>");
    if (c == '!' || c == '?' || c == '/') {
      const std::size_t gt = in_.find('>', lt);
      return gt == std::string_view::npos ? n : gt + 1;
    }
    return lt + 1;
  }

  // The tag's name (lower case, cut at kMaxTagName) and the index after '>'
  // (the input's end when the tag is cut off). The attributes are skipped in
  // the states of the HTML tokenizer: a quote opens a value only right after
  // an attribute name's "=", so quotes elsewhere (a=b=", a="x"=", an end
  // tag's =") hide nothing.
  std::size_t read_tag(std::size_t name_start, std::string& name) {
    const std::size_t n = in_.size();
    std::size_t i = name_start;
    values_.clear();
    while (i < n && !is_tag_space(in_[i]) && in_[i] != '/' && in_[i] != '>') {
      if (name.size() < kMaxTagName) name.push_back(lower(in_[i]));
      ++i;
    }
    name_end_ = i;
    enum class State { BeforeName, Name, AfterName, BeforeValue, Unquoted, AfterQuoted };
    State state = State::BeforeName;
    while (i < n) {
      const char c = in_[i];
      if (c == '>' && state != State::BeforeValue) return i + 1;
      switch (state) {
        case State::BeforeName:
          // A "=" here starts a name. A "/" marks the tag self-closing,
          // and whatever follows it but ">" is read from this state again.
          if (!is_tag_space(c) && c != '/') state = State::Name;
          break;
        case State::Name:
          if (is_tag_space(c)) {
            state = State::AfterName;
          } else if (c == '/') {
            state = State::BeforeName;
          } else if (c == '=') {
            state = State::BeforeValue;
          }
          break;
        case State::AfterName:
          if (c == '/') {
            state = State::BeforeName;
          } else if (c == '=') {
            state = State::BeforeValue;
          } else if (!is_tag_space(c)) {
            state = State::Name;
          }
          break;
        case State::BeforeValue:
          if (c == '>') return i + 1;  // a missing value
          if (c == '"' || c == '\'') {
            const std::size_t close = in_.find(c, i + 1);
            if (close == std::string_view::npos) return n;
            values_.emplace_back(i + 1, close);
            i = close;
            state = State::AfterQuoted;
          } else if (!is_tag_space(c)) {
            state = State::Unquoted;
          }
          break;
        case State::Unquoted:
          if (is_tag_space(c)) state = State::BeforeName;
          break;
        case State::AfterQuoted:
          // Anything but space, "/" or ">" starts the next attribute at once.
          state = is_tag_space(c) || c == '/' ? State::BeforeName : State::Name;
          break;
      }
      ++i;
    }
    return n;
  }

  // Leaves out the tag in [lt, end). A "<" just before it was text, and
  // with the tag gone it would meet what follows: "<" "<div>" "a<!--" would
  // become a tag named "a<!--…", and the markup the scan took for a comment
  // would reach Gumbo unscanned. So that "<" is written as a character
  // reference (never longer than the tag it replaces).
  void drop(std::size_t lt, std::size_t end) {
    out_.append(in_.substr(copied_, lt - copied_));
    copied_ = end;
    if (out_.empty() || out_.back() != '<') return;
    out_.pop_back();
    if (end - lt >= 3) out_ += "&lt;";
  }

  uint32_t flags_of(std::string_view name) const {
    auto it = tag_flags().find(name);
    return it == tag_flags().end() ? 0 : it->second;
  }

  void push(std::string name_text, uint32_t flags) {
    const std::string_view name = name_text;
    // Inside svg or math an element of an HTML name may be foreign, and a
    // foreign td is no marker: nothing in it is cleared when it closes.
    if (foreign_ > 0) flags &= ~kMarker;
    if (unknown_to_gumbo(name)) flags |= kUnknownToGumbo;
    if (flags & kForeign) ++foreign_;
    if (flags & kNoStandIns) ++no_stand_ins_;
    // A table start tag always opens an HTML table, even in svg, where it
    // ends the foreign content.
    if (name == "table" || name == "template") tables_.push_back(stack_.size());
    if (name == "p" && !(flags & kInert)) ps_.push_back(stack_.size());
    if (flags & kFormatting) {
      // Attributes aside, a fourth of a kind pushes the earliest of the
      // three before it out of the list.
      std::vector<std::size_t>& alike = formatting_[name_text];
      if (alike.size() >= 3) stack_[alike[alike.size() - 3]].flags |= kMaybeDropped;
      alike.push_back(stack_.size());
    }
    if ((flags & kScope) || name == "button") scopes_.push_back(stack_.size());
    if (flags & kMarker && (name == "td" || name == "th" || name == "caption")) {
      cells_.push_back(stack_.size());
    }
    stack_.push_back(Open{std::move(name_text), flags});
  }
  void pop_to(std::size_t size) {
    while (stack_.size() > size) {
      if (stack_.back().flags & kForeign) --foreign_;
      if (stack_.back().flags & kNoStandIns) --no_stand_ins_;
      if (!tables_.empty() && tables_.back() == stack_.size() - 1) tables_.pop_back();
      if (!cells_.empty() && cells_.back() == stack_.size() - 1) cells_.pop_back();
      if (!ps_.empty() && ps_.back() == stack_.size() - 1) ps_.pop_back();
      if (stack_.back().flags & kFormatting) formatting_[stack_.back().name].pop_back();
      if (!scopes_.empty() && scopes_.back() == stack_.size() - 1) scopes_.pop_back();
      stack_.pop_back();
    }
  }
  void mark_nearest_table_stale() {
    if (!tables_.empty()) stack_[tables_.back()].flags |= kStale;
  }

  // Pops through the nearest entry that `is_target` accepts, when it lies
  // within reach and no entry above it is one `stops` rejects, an inert one,
  // or a marker other than a cell or caption (Gumbo can pop an object by
  // the table's rules and leave its marker in the formatting list, which
  // then keeps a cell's formatting from being cleared). Formatting elements
  // above the target must be gone for good, or Gumbo rebuilds them later:
  // only a close that clears the formatting list (its target is a marker, or
  // a cell or caption closes on the way) removes them, and then only those
  // above the topmost marker.
  template <typename Target, typename Stop>
  bool close(Target&& is_target, Stop&& stops) {
    bool formatting_above_marker = false;
    bool formatting_below_marker = false;
    bool marker_seen = false;
    bool clears = false;
    const std::size_t limit = std::min(stack_.size(), kCloseSearch);
    for (std::size_t k = 0; k < limit; ++k) {
      const Open& e = stack_[stack_.size() - 1 - k];
      if (e.flags & kInert) return false;
      if (is_target(e)) {
        if (formatting_below_marker) return false;
        if (formatting_above_marker && !clears && !(e.flags & kMarker)) return false;
        pop_to(stack_.size() - 1 - k);
        return true;
      }
      if (stops(e)) return false;
      if (e.flags & kFormatting) {
        (marker_seen ? formatting_below_marker : formatting_above_marker) = true;
      }
      if (e.flags & kMarker) {
        if (!named(e, "td") && !named(e, "th") && !named(e, "caption")) return false;
        if (!marker_seen) clears = true;
        marker_seen = true;
      }
    }
    return false;
  }

  static bool named(const Open& e, std::string_view n) { return e.name == n; }

  void close_p() {
    close([](const Open& e) { return named(e, "p"); },
          [](const Open& e) { return (e.flags & kScope) || named(e, "button"); });
  }

  void implicit_closes(std::string_view name, uint32_t flags) {
    const auto table_root = [](const Open& e) { return (e.flags & kTableRoot) != 0; };
    if (name == "li") {
      close([](const Open& e) { return named(e, "li"); },
            [](const Open& e) {
              return (e.flags & kSpecial) && !named(e, "address") && !named(e, "div") &&
                     !named(e, "p");
            });
    } else if (name == "dd" || name == "dt") {
      close([](const Open& e) { return named(e, "dd") || named(e, "dt"); },
            [](const Open& e) {
              return (e.flags & kSpecial) && !named(e, "address") && !named(e, "div") &&
                     !named(e, "p");
            });
    } else if (name == "option" || name == "optgroup") {
      if (!stack_.empty() && stack_.back().name == "option") pop_to(stack_.size() - 1);
    } else if (name == "td" || name == "th") {
      close([](const Open& e) { return named(e, "td") || named(e, "th"); },
            [&](const Open& e) {
              return table_root(e) || named(e, "tr") || (e.flags & kTableSection);
            });
    } else if (name == "tr") {
      close([](const Open& e) { return named(e, "tr"); },
            [&](const Open& e) { return table_root(e) || (e.flags & kTableSection); });
    } else if (flags & kTableSection) {
      close([](const Open& e) { return (e.flags & kTableSection) != 0; }, table_root);
    } else if (name == "table" && !ps_.empty() &&
               (scopes_.empty() || scopes_.back() < ps_.back())) {
      // A p in button scope that Gumbo may end here while the scan keeps it
      // stays counted, and no later close may take it for open.
      const std::size_t p = ps_.back();
      if (table_ends_p_ == TableEndsP::Yes) close_p();
      if (table_ends_p_ != TableEndsP::No && !ps_.empty() && ps_.back() == p) {
        stack_[p].name.clear();
        stack_[p].flags |= kInert;
        ps_.pop_back();
      }
    }
    if (name == "table" && in_table()) {
      // Gumbo ends the open table first, unless a cell or caption holds the
      // new one; where the scan cannot follow, the old table goes stale.
      if (!close([](const Open& e) { return named(e, "table"); },
                 [](const Open& e) {
                   return named(e, "td") || named(e, "th") || named(e, "caption") ||
                          named(e, "html") || named(e, "template") || !(e.flags & kSpecial);
                 })) {
        mark_nearest_table_stale();
      }
    }
    if (flags & kClosesP) close_p();
    if (flags & kHeading) {
      if (!stack_.empty() && (stack_.back().flags & kHeading)) pop_to(stack_.size() - 1);
    }
  }

  // Gumbo makes up tbody and tr around cells put straight into a table.
  // Anywhere but in a row or a section (after a caption, a column group or
  // content moved out of the table) it may make up both, so both count.
  std::size_t implied_parents(std::string_view name) const {
    const bool row = !stack_.empty() && stack_.back().name == "tr";
    const bool section = !stack_.empty() && (stack_.back().flags & kTableSection) != 0;
    if (name == "tr") return section ? 0 : 1;
    if (name == "td" || name == "th") return row ? 0 : (section ? 1 : 2);
    return 0;
  }

  static std::size_t most_implied_parents(std::string_view name) {
    return name == "td" || name == "th" ? 2 : name == "tr" ? 1 : 0;
  }

  // Whether the innermost open table or template is a table, not stale,
  // that no cell or caption lies above.
  bool in_table() const {
    if (tables_.empty()) return false;
    const Open& table = stack_[tables_.back()];
    // A stale table Gumbo may have left: what lies above it may be open
    // outside any table, where a table start closes nothing.
    if (table.name != "table" || (table.flags & kStale)) return false;
    return cells_.empty() || cells_.back() < tables_.back();
  }

  // How Gumbo reads a table part: not at all outside a table; by the
  // table's rules inside one the scan follows; anything may happen inside
  // a stale one, a template, or in svg or math.
  enum class TableContext { None, Known, Unsure };
  TableContext table_context() const {
    if (tables_.empty()) return foreign_ > 0 ? TableContext::Unsure : TableContext::None;
    // In a template Gumbo reads table parts by a mode of their own.
    const Open& table = stack_[tables_.back()];
    if (foreign_ > 0 || table.name != "table" || (table.flags & kStale)) {
      return TableContext::Unsure;
    }
    return TableContext::Known;
  }

  std::size_t table_part(std::size_t lt, std::size_t end, std::string_view name, uint32_t flags) {
    const TableContext context = table_context();
    if (context == TableContext::None) return end;  // Gumbo drops it
    if (context == TableContext::Unsure) {
      // Counted with the most Gumbo could make up around it.
      const std::size_t implied = most_implied_parents(name);
      if (stack_.size() + implied + 1 > cap_) {
        drop(lt, end);
        return end;
      }
      for (std::size_t i = 0; i < implied; ++i) push("", kInert);
      push(std::string(name), kInert);
      return end;
    }
    implicit_closes(name, flags);
    const std::size_t implied = implied_parents(name);
    if (stack_.size() + implied + 1 > cap_) {
      drop(lt, end);
      return end;
    }
    stand_in_tag(lt, end, name, flags);
    if (implied == 2) push("tbody", kTableSection | kSpecial | kTablePart);
    if (implied >= 1) push("tr", kSpecial | kTablePart);
    push(std::string(name), flags);
    return end;
  }

  std::size_t start_tag(std::size_t lt) {
    std::string name;
    const std::size_t end = read_tag(lt + 1, name);
    if (end >= in_.size() && in_.back() != '>') return in_.size();  // cut off: Gumbo drops it
    const uint32_t flags = flags_of(name);
    if ((flags & kVoid) && foreign_ == 0) {
      stand_in_tag(lt, end, name, flags);
      return end;
    }
    if (flags & kTablePart) return table_part(lt, end, name, flags);
    if (foreign_ == 0) implicit_closes(name, flags);
    if (stack_.size() + 1 > cap_) {
      drop(lt, end);
      return end;
    }
    stand_in_tag(lt, end, name, flags);
    push(name, flags);
    if (flags & kRawText) return raw_text(end, name);
    return end;
  }

  std::size_t end_tag(std::size_t lt) {
    std::string name_text;
    const std::size_t end = read_tag(lt + 2, name_text);
    const std::string_view name = name_text;
    const uint32_t flags = flags_of(name);
    auto same = [&](const Open& e) { return e.name == name; };
    // In svg or math Gumbo matches an end tag by its whole text, so
    // "</svg >" or "</svg/>" closes no foreign element; which elements it
    // closes then the scan does not follow, and it closes none.
    if (foreign_ > 0 &&
        (name.size() >= kMaxTagName || end != lt + 3 + name.size() || in_[end - 1] != '>')) {
      return end;
    }
    if (flags & kFormatting) {
      close([&](const Open& e) { return same(e) && !(e.flags & kMaybeDropped); },
            [](const Open& e) { return (e.flags & (kSpecial | kFormatting)) != 0; });
    } else if (name == "p") {
      close_p();
    } else if (name == "li") {
      close(same,
            [](const Open& e) { return (e.flags & kScope) || named(e, "ol") || named(e, "ul"); });
    } else if (flags & kHeading) {
      close([](const Open& e) { return (e.flags & kHeading) != 0; },
            [](const Open& e) { return (e.flags & kScope) != 0; });
    } else if (name == "td" || name == "th" || name == "tr" || (flags & kTableSection) ||
               name == "table" || name == "caption") {
      // Outside a table Gumbo ignores them; in a table it may already have
      // closed, they are left alone, which only ever over-counts.
      if (table_context() == TableContext::Known &&
          !close(same, [](const Open& e) { return (e.flags & kTableRoot) != 0; }) &&
          name == "table") {
        mark_nearest_table_stale();
      }
    } else if (flags & kSpecial) {
      close(same, [](const Open& e) { return (e.flags & kScope) != 0; });
    } else if (unknown_to_gumbo(name)) {
      // Gumbo tells HTML elements it does not know by their tag number
      // alone, so such an end tag closes the nearest of them, whatever its
      // name; in svg or math it looks for the name among foreign elements
      // and may close nothing. Which one applies the scan cannot tell there,
      // and only the current element closes either way when it has the name.
      if (foreign_ == 0) {
        close([](const Open& e) { return (e.flags & kUnknownToGumbo) != 0; },
              [](const Open& e) { return (e.flags & kSpecial) != 0; });
      } else if (!stack_.empty() && stack_.back().name == name && !(stack_.back().flags & kInert)) {
        pop_to(stack_.size() - 1);
      }
    } else {
      close(same, [](const Open& e) { return (e.flags & kSpecial) != 0; });
    }
    return end;
  }

  // Content Gumbo may take as text or as markup (comments, CDATA, the body
  // of raw-text elements): start tags in it count, end tags are ignored, and
  // the region runs to the latest place Gumbo could end it.
  std::size_t region_until(std::size_t from, std::string_view terminator) {
    const std::size_t stop = in_.find(terminator, from);
    const std::size_t end = stop == std::string_view::npos ? in_.size() : stop + terminator.size();
    count_starts(from, end);
    return end;
  }

  // Gumbo ends a comment at the first "-->" (which also covers "<!-->"),
  // or earlier at "--!>"; only in that case can markup hide in it.
  std::size_t comment(std::size_t lt) {
    const std::size_t stop = in_.find("-->", lt + 2);
    const std::size_t end = stop == std::string_view::npos ? in_.size() : stop + 3;
    if (in_.substr(lt, end - lt).find("--!>") != std::string_view::npos) count_starts(lt + 4, end);
    return end;
  }

  std::size_t raw_text(std::size_t from, const std::string& name) {
    std::size_t search = from;
    std::size_t stop = std::string_view::npos;
    while (true) {
      const std::size_t at = in_.find("</", search);
      if (at == std::string_view::npos) break;
      if (tag_named_at(in_, at, name)) {
        stop = at;
        break;
      }
      search = at + 2;
    }
    // Inside a script, "<!--" can hide the end tag from Gumbo.
    if (name == "plaintext" || (name == "script" && in_.substr(from, stop - from).find("<!--") !=
                                                        std::string_view::npos)) {
      stop = std::string_view::npos;
    }
    const std::size_t end = stop == std::string_view::npos ? in_.size() : stop;
    count_starts(from, end);
    return end;
  }

  void count_starts(std::size_t from, std::size_t end) {
    std::size_t i = from;
    while (i < end) {
      const std::size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos || lt >= end) break;
      if (lt + 1 < end && is_alpha(in_[lt + 1])) {
        std::string name;
        const std::size_t tag_end = std::min(read_tag(lt + 1, name), end);
        const std::size_t implied = most_implied_parents(name);
        if (stack_.size() + implied + 1 > cap_) {
          drop(lt, tag_end);
        } else {
          for (std::size_t k = 0; k < implied; ++k) push("", kInert);
          push(std::move(name), kInert | kStale);
        }
        i = tag_end;
      } else {
        i = lt + 1;
      }
    }
  }

  std::string_view in_;
  std::size_t cap_;
  StandIns* stand_ins_;
  // Where the quoted attribute values of the tag read last lie: [first, second).
  std::vector<std::pair<std::size_t, std::size_t>> values_;
  std::size_t name_end_ = 0;  // where the name of the tag read last ends
  std::vector<SimpleAttribute> attributes_;
  std::uint32_t shareable_ = 0;  // formatting elements that may get shared stand-ins
  std::unordered_map<std::string, std::uint32_t> shared_sets_;  // set of attributes → stand-in
  std::string out_;
  std::size_t copied_ = 0;
  std::vector<Open> stack_;
  std::size_t foreign_ = 0;
  std::size_t no_stand_ins_ = 0;     // open elements with kNoStandIns
  std::vector<std::size_t> tables_;  // where open tables and templates are in stack_
  std::vector<std::size_t> cells_;   // where open cells and captions are
  std::vector<std::size_t> ps_;      // where open p elements are
  // Where open formatting elements are, by name.
  std::unordered_map<std::string, std::vector<std::size_t>> formatting_;
  std::vector<std::size_t> scopes_;  // where elements bounding a p's button scope are
  TableEndsP table_ends_p_;
};

}  // namespace

namespace {

enum : std::uint8_t {
  kAttrSpace = 1 << 0,     // separates attributes
  kAttrName = 1 << 1,      // may be part of a simple attribute's name
  kAttrUnquoted = 1 << 2,  // may be part of a simple unquoted value
};

constexpr std::array<std::uint8_t, 256> kAttrClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (const char s : {' ', '\t', '\n', '\f'}) c[static_cast<unsigned char>(s)] = kAttrSpace;
  for (int k = 'a'; k <= 'z'; ++k) c[k] = kAttrName | kAttrUnquoted;
  for (int k = 'A'; k <= 'Z'; ++k) c[k] = kAttrUnquoted;
  for (int k = '0'; k <= '9'; ++k) c[k] = kAttrName | kAttrUnquoted;
  c['-'] = kAttrName | kAttrUnquoted;
  for (const char s : {'_', '.', ':', '#', '%', '+', ',', ';', '!', '?', '@'}) {
    c[static_cast<unsigned char>(s)] = kAttrUnquoted;
  }
  return c;
}();

}  // namespace

bool simple_attributes(std::string_view text, std::vector<SimpleAttribute>& attributes,
                       bool& self_closing) {
  attributes.clear();
  self_closing = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto is = [&](std::size_t i, std::uint8_t cls) { return (kAttrClass[bytes[i]] & cls) != 0; };
  std::size_t i = 0;
  while (i < n) {
    const std::size_t space = i;
    while (i < n && is(i, kAttrSpace)) ++i;
    if (i == n) return true;
    if (text[i] == '/') {
      if (i + 1 != n) return false;
      self_closing = true;
      return true;
    }
    if (i == space || !is_alpha(text[i])) return false;
    const std::size_t name_start = i;
    while (i < n && is(i, kAttrName)) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    std::string_view value;
    bool unquoted = false;
    if (i < n && text[i] == '=') {
      ++i;
      if (i < n && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        const std::size_t start = i;
        while (i < n && text[i] != quote) {
          const std::size_t k =
              bytes[i] < 0x80 ? (kPlainAscii[bytes[i]] ? 1 : 0) : plain_text_char(bytes + i, n - i);
          if (k == 0) return false;
          i += k;
        }
        if (i == n) return false;
        value = text.substr(start, i - start);
        ++i;
      } else {
        const std::size_t start = i;
        while (i < n && is(i, kAttrUnquoted)) ++i;
        if (i == start) return false;
        value = text.substr(start, i - start);
        unquoted = true;
      }
    }
    // After a name or a quoted value comes white space, "/" or the end;
    // after an unquoted value white space or the end, as a "/" would be
    // part of the value. Anything else (an upper-case letter in a name
    // among them) is not simple.
    if (i < n && !is(i, kAttrSpace) && (text[i] != '/' || unquoted)) return false;
    // A repeated name is not simple: Gumbo drops the repeat, and after a
    // repeat without a value the attribute that follows it as well.
    for (const SimpleAttribute& a : attributes) {
      if (a.name == name) return false;
    }
    attributes.push_back({name, value});
  }
  return true;
}

int shared_formatting_bit(GumboTag tag) {
  static constexpr GumboTag kShared[] = {
      GUMBO_TAG_A,      GUMBO_TAG_B,    GUMBO_TAG_BIG, GUMBO_TAG_CODE,  GUMBO_TAG_EM,
      GUMBO_TAG_I,      GUMBO_TAG_NOBR, GUMBO_TAG_S,   GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE,
      GUMBO_TAG_STRONG, GUMBO_TAG_TT,   GUMBO_TAG_U};
  for (int bit = 0; bit < static_cast<int>(std::size(kShared)); ++bit) {
    if (kShared[bit] == tag) return bit;
  }
  return -1;
}

std::uint32_t shareable_formatting(std::string_view html) {
  std::uint32_t unsure = 0;
  std::vector<SimpleAttribute> ignored;
  for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    std::size_t i = lt + 1;
    while (i < html.size() && i - lt <= 7 && !is_tag_space(html[i]) && html[i] != '/' &&
           html[i] != '>') {
      ++i;
    }
    // No name, or longer than any of them.
    if (i == lt + 1 || i - lt > 7) continue;
    const GumboTag tag = gumbo_tagn_enum(html.data() + lt + 1, static_cast<unsigned>(i - lt - 1));
    const int bit = shared_formatting_bit(tag);
    if (bit < 0 || (unsure & (1u << bit))) continue;
    const std::size_t gt = html.find('>', i);
    bool self_closing = false;
    if (gt == std::string_view::npos ||
        !simple_attributes(html.substr(i, gt - i), ignored, self_closing)) {
      unsure |= 1u << bit;
    }
  }
  return ~unsure & ((1u << 13) - 1);
}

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
  if (context != GUMBO_TAG_LAST) return NestingCap::TableEndsP::Yes;
  for (std::size_t at = html.find("<!"); at != std::string_view::npos;
       at = html.find("<!", at + 2)) {
    std::string word;
    for (std::size_t i = at + 2; i < html.size() && word.size() < 7; ++i) word += lower(html[i]);
    if (word == "doctype") return NestingCap::TableEndsP::Maybe;
  }
  return NestingCap::TableEndsP::No;
}

std::optional<std::string> defuse_foreign_select(std::string_view html) {
  std::size_t selects = 0;
  bool foreign = false;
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
