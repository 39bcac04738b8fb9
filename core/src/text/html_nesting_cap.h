// The pre-scan models just enough of HTML tree building to bound the depth
// Gumbo will reach. It errs one way only: when unsure it counts an element
// as still open (so it may drop a tag too early in absurd input, but never
// lets deeper nesting through). Closing searches look at most
// kCloseSearch entries down, so the scan stays linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/html_parse.h"

namespace ostrakon::text::html_scan {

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
bool could_hold_stand_ins(std::string_view html);

class NestingCap {
 public:
  // Whether a table start tag ends an open p: it does unless the document
  // is in quirks mode, and a fragment never is.
  enum class TableEndsP { Yes, No, Maybe };

  NestingCap(std::string_view in, std::size_t cap, StandIns* stand_ins, TableEndsP table_ends_p);

  // The input with the tags that nest too deep left out, and with
  // stand-ins when `stand_ins` was given.
  std::string run();

 private:
  // The stand-ins (html_stand_ins.cpp).
  void stand_in_text(std::size_t from, std::size_t to);
  void add_stand_in(std::size_t start, std::size_t end, StandIns::Kind kind);
  void stand_in_tag(std::size_t lt, std::size_t end, std::string_view name, uint32_t flags);
  void shared_stand_in(std::size_t lt, std::size_t end, std::string_view name);
  void stand_in_values();
  void append_stand_in(std::size_t index);

  // The tags and the elements they open and close (html_nesting_cap.cpp).
  std::size_t markup_at(std::size_t lt);
  std::size_t read_tag(std::size_t name_start, std::string& name);
  void drop(std::size_t lt, std::size_t end);
  uint32_t flags_of(std::string_view name) const;
  void push(std::string name_text, uint32_t flags);
  void pop_to(std::size_t size);
  void mark_nearest_table_stale();
  template <typename Target, typename Stop>
  bool close(Target&& is_target, Stop&& stops);
  static bool named(const Open& e, std::string_view n);
  void close_p();
  void implicit_closes(std::string_view name, uint32_t flags);
  std::size_t implied_parents(std::string_view name) const;
  static std::size_t most_implied_parents(std::string_view name);
  bool in_table() const;
  // How Gumbo reads a table part: not at all outside a table; by the
  // table's rules inside one the scan follows; anything may happen inside
  // a stale one, a template, or in svg or math.
  enum class TableContext { None, Known, Unsure };
  TableContext table_context() const;
  std::size_t table_part(std::size_t lt, std::size_t end, std::string_view name, uint32_t flags);
  std::size_t start_tag(std::size_t lt);
  std::size_t end_tag(std::size_t lt);
  std::size_t region_until(std::size_t from, std::string_view terminator);
  std::size_t comment(std::size_t lt);
  std::size_t raw_text(std::size_t from, const std::string& name);
  void count_starts(std::size_t from, std::size_t end);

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

}  // namespace ostrakon::text::html_scan
