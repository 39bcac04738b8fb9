// The stand-ins the pre-scan writes for plain text, long attribute values
// and whole sets of simple attributes (see StandIns).
#include <gumbo.h>

#include <algorithm>
#include <array>

#include "text/html_nesting_cap.h"
#include "text/html_parse.h"
#include "text/html_scan.h"
#include "text/html_tag_flags.h"

namespace ostrakon::text {
namespace html_scan {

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

// Text in the data state between `from` and `to`: each long enough run
// of plain characters, after its leading white space, becomes a stand-in.
void NestingCap::stand_in_text(std::size_t from, std::size_t to) {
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
void NestingCap::add_stand_in(std::size_t start, std::size_t end, StandIns::Kind kind) {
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
void NestingCap::stand_in_tag(std::size_t lt, std::size_t end, std::string_view name,
                              uint32_t flags) {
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
void NestingCap::shared_stand_in(std::size_t lt, std::size_t end, std::string_view name) {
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
void NestingCap::stand_in_values() {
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

void NestingCap::append_stand_in(std::size_t index) {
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

}  // namespace html_scan

namespace {

using html_scan::is_alpha;
using html_scan::is_tag_space;
using html_scan::kPlainAscii;
using html_scan::plain_text_char;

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

}  // namespace ostrakon::text
