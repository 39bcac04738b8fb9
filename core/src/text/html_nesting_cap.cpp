#include "text/html_nesting_cap.h"

#include <algorithm>

#include "text/html_scan.h"
#include "text/html_tag_flags.h"

namespace ostrakon::text::html_scan {
namespace {

// How far down a closing search looks; beyond it the element counts as
// still open, which only ever over-counts.
constexpr std::size_t kCloseSearch = 32;
constexpr std::size_t kMaxTagName = 24;

}  // namespace

NestingCap::NestingCap(std::string_view in, std::size_t cap, StandIns* stand_ins,
                       TableEndsP table_ends_p)
    : in_(in), cap_(cap), stand_ins_(stand_ins), table_ends_p_(table_ends_p) {
  out_.reserve(in.size());
  if (stand_ins_ != nullptr) shareable_ = shareable_formatting(in);
}

std::string NestingCap::run() {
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

// Handles the markup starting at `lt`; returns where scanning goes on.
std::size_t NestingCap::markup_at(std::size_t lt) {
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
std::size_t NestingCap::read_tag(std::size_t name_start, std::string& name) {
  const std::size_t n = in_.size();
  std::size_t i = name_start;
  values_.clear();
  while (i < n && !is_tag_space(in_[i]) && in_[i] != '/' && in_[i] != '>') {
    if (name.size() < kMaxTagName) name.push_back(ascii_lower(in_[i]));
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
void NestingCap::drop(std::size_t lt, std::size_t end) {
  out_.append(in_.substr(copied_, lt - copied_));
  copied_ = end;
  if (out_.empty() || out_.back() != '<') return;
  out_.pop_back();
  if (end - lt >= 3) out_ += "&lt;";
}

uint32_t NestingCap::flags_of(std::string_view name) const {
  auto it = tag_flags().find(name);
  return it == tag_flags().end() ? 0 : it->second;
}

void NestingCap::push(std::string name_text, uint32_t flags) {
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

void NestingCap::pop_to(std::size_t size) {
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

void NestingCap::mark_nearest_table_stale() {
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
bool NestingCap::close(Target&& is_target, Stop&& stops) {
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

bool NestingCap::named(const Open& e, std::string_view n) { return e.name == n; }

void NestingCap::close_p() {
  close([](const Open& e) { return named(e, "p"); },
        [](const Open& e) { return (e.flags & kScope) || named(e, "button"); });
}

void NestingCap::implicit_closes(std::string_view name, uint32_t flags) {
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
  } else if (name == "table" && !ps_.empty() && (scopes_.empty() || scopes_.back() < ps_.back())) {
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
std::size_t NestingCap::implied_parents(std::string_view name) const {
  const bool row = !stack_.empty() && stack_.back().name == "tr";
  const bool section = !stack_.empty() && (stack_.back().flags & kTableSection) != 0;
  if (name == "tr") return section ? 0 : 1;
  if (name == "td" || name == "th") return row ? 0 : (section ? 1 : 2);
  return 0;
}

std::size_t NestingCap::most_implied_parents(std::string_view name) {
  return name == "td" || name == "th" ? 2 : name == "tr" ? 1 : 0;
}

// Whether the innermost open table or template is a table, not stale,
// that no cell or caption lies above.
bool NestingCap::in_table() const {
  if (tables_.empty()) return false;
  const Open& table = stack_[tables_.back()];
  // A stale table Gumbo may have left: what lies above it may be open
  // outside any table, where a table start closes nothing.
  if (table.name != "table" || (table.flags & kStale)) return false;
  return cells_.empty() || cells_.back() < tables_.back();
}

NestingCap::TableContext NestingCap::table_context() const {
  if (tables_.empty()) return foreign_ > 0 ? TableContext::Unsure : TableContext::None;
  // In a template Gumbo reads table parts by a mode of their own.
  const Open& table = stack_[tables_.back()];
  if (foreign_ > 0 || table.name != "table" || (table.flags & kStale)) {
    return TableContext::Unsure;
  }
  return TableContext::Known;
}

std::size_t NestingCap::table_part(std::size_t lt, std::size_t end, std::string_view name,
                                   uint32_t flags) {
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

std::size_t NestingCap::start_tag(std::size_t lt) {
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

std::size_t NestingCap::end_tag(std::size_t lt) {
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
std::size_t NestingCap::region_until(std::size_t from, std::string_view terminator) {
  const std::size_t stop = in_.find(terminator, from);
  const std::size_t end = stop == std::string_view::npos ? in_.size() : stop + terminator.size();
  count_starts(from, end);
  return end;
}

// Gumbo ends a comment at the first "-->" (which also covers "<!-->"),
// or earlier at "--!>"; only in that case can markup hide in it.
std::size_t NestingCap::comment(std::size_t lt) {
  const std::size_t stop = in_.find("-->", lt + 2);
  const std::size_t end = stop == std::string_view::npos ? in_.size() : stop + 3;
  if (in_.substr(lt, end - lt).find("--!>") != std::string_view::npos) count_starts(lt + 4, end);
  return end;
}

std::size_t NestingCap::raw_text(std::size_t from, const std::string& name) {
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
  if (name == "plaintext" ||
      (name == "script" && in_.substr(from, stop - from).find("<!--") != std::string_view::npos)) {
    stop = std::string_view::npos;
  }
  const std::size_t end = stop == std::string_view::npos ? in_.size() : stop;
  count_starts(from, end);
  return end;
}

void NestingCap::count_starts(std::size_t from, std::size_t end) {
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

}  // namespace ostrakon::text::html_scan
