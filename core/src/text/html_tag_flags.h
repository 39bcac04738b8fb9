// How HTML tree building treats each tag name, as far as the nesting
// pre-scan models it.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace ostrakon::text::html_scan {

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

// Whether Gumbo has no tag number for `name`.
bool unknown_to_gumbo(std::string_view name);

// The flags of the tags tree building treats apart, by lower-case name.
const std::unordered_map<std::string_view, uint32_t>& tag_flags();

}  // namespace ostrakon::text::html_scan
