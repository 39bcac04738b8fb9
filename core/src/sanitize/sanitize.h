// Message HTML made safe to show: an allow-list of HTML elements and
// attributes, links and sources limited to a few URL schemes, inline cid:
// images turned into data URLs, and remote images dropped and counted unless
// the user allowed them for this message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostrakon::sanitize {

// Content id as stored (usually "<…>") → the data URL that replaces it.
using InlineMap = std::map<std::string, std::string, std::less<>>;

struct SanitizedHtml {
  std::string html;
  uint32_t blocked_remote_images = 0;
};

// Never fails: any input, however broken, gives some HTML and a count.
SanitizedHtml sanitize_html(std::string_view html, bool allow_remote_images,
                            const InlineMap& inline_parts);

// The same, with every character of the text read by the HTML parser: the
// result is identical, and slower on long text. For checks that compare.
SanitizedHtml sanitize_html_without_stand_ins(std::string_view html, bool allow_remote_images,
                                              const InlineMap& inline_parts);

// How browsers read a URL's scheme: leading and trailing C0 controls and
// spaces stripped, every tab, CR and LF removed, then the scheme in lower
// case; empty when the URL is relative (no scheme).
std::string url_scheme(std::string_view url);

// Whether an attribute value may stay: relative, or one of http, https,
// mailto and cid.
bool url_allowed(std::string_view url);

}  // namespace ostrakon::sanitize
