// The conversions between a message's two body forms, for messages that
// carry only one of them.
#pragma once

#include <string>
#include <string_view>

namespace ostrakon::mime {

// Tags and comments go, style/script/template contents are left out,
// character references are decoded, text runs are joined by single spaces,
// and <br> and </p> become line breaks.
std::string html_to_text(std::string_view html);

// "<html><body>" + the text with LF as "<br/>", CR dropped, "&" and "<"
// escaped + "</body></html>".
std::string text_to_html(std::string_view text);

}  // namespace ostrakon::mime
